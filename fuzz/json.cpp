// The JSON parser, the encoder (both number forms), Compact and the record
// writer: whatever parses, encodes; what is encoded parses back to the same
// value; number literals come back as written.
//
// Input: one byte of options, then the JSON text.
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "fuzz_support.hpp"

using namespace tavrin;
using json::Value;

namespace {

// Walks `root` without recursion (the parser accepts deep nesting).
template <class F>
void Walk(const Value& root, F&& visit) {
  std::vector<std::pair<const Value*, int>> stack{{&root, 0}};
  while (!stack.empty()) {
    auto [v, depth] = stack.back();
    stack.pop_back();
    visit(*v, depth);
    if (const json::Array* a = v->asArray())
      for (const Value& e : *a) stack.push_back({&e, depth + 1});
    if (const json::Object* o = v->asObject())
      for (const auto& [k, e] : *o) stack.push_back({&e, depth + 1});
  }
}

bool AllNumbersFinite(const Value& root) {
  bool ok = true;
  Walk(root, [&](const Value& v, int) {
    if (v.isNumber() && !v.asDouble()) ok = false;
  });
  return ok;
}

void CheckEncoded(const Value& v, const json::EncodeOptions& eo) {
  auto text = json::Encode(v, eo);
  FUZZ_CHECK(text.has_value(), "Encode refused a parsed value");
  FUZZ_CHECK(fuzz::StrictUTF8(*text), *text);
  FUZZ_CHECK(text->find("\xe2\x80\xa8") == std::string::npos && text->find("\xe2\x80\xa9") == std::string::npos,
             *text);
  for (char c : *text) {
    FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 || (eo.indent || eo.finalNewline) && c == '\n', *text);
    if (eo.escapeHTML) FUZZ_CHECK(c != '<' && c != '>' && c != '&', *text);
  }
  if (eo.finalNewline) FUZZ_CHECK(!text->empty() && text->back() == '\n', *text);

  auto back = json::Parse(*text);
  FUZZ_CHECK(back.has_value(), *text);
  FUZZ_CHECK(*back == v, *text);
  auto again = json::Encode(*back, eo);
  FUZZ_CHECK(again && *again == *text, *text);
}

void CheckDoubleForm(const Value& v) {
  json::EncodeOptions eo;
  eo.numbers = json::Numbers::Double;
  auto text = json::Encode(v, eo);
  // Only a literal out of the double range (1e400) may be refused.
  FUZZ_CHECK(text.has_value() == AllNumbersFinite(v), "Double form accepted or refused wrongly");
  if (!text) return;
  auto back = json::Parse(*text);
  FUZZ_CHECK(back.has_value(), *text);
  // Numbers are now in their shortest form: both encodings agree.
  auto literal = json::Encode(*back);
  FUZZ_CHECK(literal && *literal == *text, *text);
  auto twice = json::Encode(*back, eo);
  FUZZ_CHECK(twice && *twice == *text, *text);
}

void CheckRaw(const Value& root) {
  Walk(root, [&](const Value& v, int depth) {
    if (depth > json::MaxRawDepth) return;
    FUZZ_CHECK(!v.raw().empty(), "keepRaw left a shallow value without its text");
    auto again = json::Parse(v.raw());
    FUZZ_CHECK(again && *again == v, v.raw());
  });
}

void CheckWriter(const Value& v, bool escapeHTML) {
  const json::Object* obj = v.asObject();
  if (obj == nullptr) return;
  json::ObjectWriter w(escapeHTML);
  for (const auto& [k, member] : *obj) w.field(k, member);
  auto text = w.finish();
  FUZZ_CHECK(text.has_value(), "ObjectWriter refused a parsed value");
  auto back = json::Parse(*text);
  FUZZ_CHECK(back && *back == v, *text);
}

void CheckFormatNumber(std::string_view bytes) {
  if (bytes.size() < sizeof(double)) return;
  double d;
  std::memcpy(&d, bytes.data(), sizeof d);
  if (!std::isfinite(d)) return;
  const std::string s = json::FormatNumber(d);
  FUZZ_CHECK(json::IsNumberLiteral(s), s);
  const double back = std::strtod(s.c_str(), nullptr);
  FUZZ_CHECK(std::memcmp(&back, &d, sizeof d) == 0, s);
  auto n = Value::Number(d);
  FUZZ_CHECK(n.numberLiteral() == s, s);
}

void CheckString(std::string_view bytes) {
  const std::string quoted = json::EncodeString(bytes);
  auto back = json::Parse(quoted);
  FUZZ_CHECK(back && back->asString() == text::ToValidUTF8(bytes), quoted);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string_view text = fuzz::AsText(data + 1, size - 1);

  CheckFormatNumber(text);
  CheckString(text);

  json::ParseOptions po;
  po.trailing = static_cast<json::Trailing>(mode % 3);
  po.keepRaw = (mode & 0x04) != 0;
  auto v = json::Parse(text, po);

  // Members left out are still judged: the same verdict and message, and the
  // rest of the value as it is read whole.
  json::ParseOptions some = po;
  some.keepRaw = false;
  some.keepMember = [](std::string_view key) { return key.size() % 2 == 0; };
  auto kept = json::Parse(text, some);
  FUZZ_CHECK(kept.has_value() == v.has_value(), "leaving members out changed the verdict");
  if (!v) {
    FUZZ_CHECK(kept.error().message() == v.error().message(), kept.error().message());
  } else {
    Value want = *v;
    if (json::Object* o = want.asObject()) EraseIf(*o, [&](const auto& m) { return !some.keepMember(m.first); });
    FUZZ_CHECK(*kept == want, "leaving members out changed the members kept");
  }

  // Compact agrees with the parser on what the one value is.
  if (auto c = json::Compact(text, (mode & 0x08) != 0); c) {
    auto whole = json::Parse(text);
    if (whole) {
      auto reread = json::Parse(*c);
      FUZZ_CHECK(reread && *reread == *whole, *c);
    }
  }
  if (!v) {
    FUZZ_CHECK(!v.error().message().empty(), "a parse error without a message");
    return 0;
  }
  if (po.keepRaw) CheckRaw(*v);

  json::EncodeOptions eo;
  eo.indent = (mode & 0x10) != 0;
  eo.escapeHTML = (mode & 0x20) != 0;
  eo.finalNewline = (mode & 0x40) != 0;
  CheckEncoded(*v, eo);
  CheckDoubleForm(*v);
  CheckWriter(*v, eo.escapeHTML);
  return 0;
}
