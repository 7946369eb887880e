// Writing JSON: the encoder, number layout, compaction of raw text and the
// fixed-order record writer.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/format.hpp"
#include "base/json.hpp"
#include "base/json_internal.hpp"

namespace tavrin::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes written as they are: printable ASCII other than " and \, and
// (for the HTML-safe table) other than <, > and &.
struct PlainBytes {
  // Row 0 is for plain output and row 1 for HTML-safe output. Control bytes and everything from
  // 0x80 up stay false in both, which sends them to AppendString's slower branches; 0x7F counts as
  // plain and is written as it is.
  bool plain[2][256] = {};
  constexpr PlainBytes() {
    for (int c = 0x20; c < 0x80; ++c) {
      const bool special = c == '"' || c == '\\';
      const bool html = c == '<' || c == '>' || c == '&';
      plain[0][c] = !special;
      plain[1][c] = !special && !html;
    }
  }
};
constexpr PlainBytes kPlainBytes;

}  // namespace

namespace detail {

// Bytes that need no change are not copied one by one: `start` marks the first byte not yet
// written, and flushTo appends the run from there when something has to be replaced. Each
// replacing branch must flush first and then move `start` past the bytes it replaced, or they
// would be lost or written twice.
void AppendString(std::string& out, std::string_view s, bool escapeHTML) {
  out += '"';
  const bool* plain = kPlainBytes.plain[escapeHTML ? 1 : 0];
  std::size_t start = 0;
  std::size_t i = 0;
  auto flushTo = [&](std::size_t upTo) { out.append(s.data() + start, upTo - start); };
  // Clean words are skipped whole, here and after each byte that needed
  // attention; plain bytes in between are taken one at a time.
  i = detail::SkipPlainWords(s, i, true, escapeHTML);
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (plain[c]) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      flushTo(i);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      start = ++i;
      i = detail::SkipPlainWords(s, i, true, escapeHTML);
      continue;
    }
    const std::size_t n = detail::ValidSequenceLength(s, i);
    if (n == 0) {
      flushTo(i);
      out += "\\ufffd";
      start = ++i;
      i = detail::SkipPlainWords(s, i, true, escapeHTML);
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript; written escaped they are
    // safe wherever the text is pasted.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      flushTo(i);
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 3;
      start = i;
      i = detail::SkipPlainWords(s, i, true, escapeHTML);
      continue;
    }
    // A valid character is only stepped over; `start` stays behind, so it goes out unchanged with
    // the next flush.
    i += n;
    // Text in other scripts runs many characters long: take the valid ones
    // that follow straight away, and look for clean words only after ASCII.
    if (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x80) continue;
    i = detail::SkipPlainWords(s, i, true, escapeHTML);
  }
  flushTo(s.size());
  out += '"';
}

std::optional<Error> AppendNumber(std::string& out, std::string_view literal, Numbers mode) {
  // A shortcut for both modes: FormatNumber would give these literals back unchanged, "-0"
  // included, so neither the grammar check nor the conversion to double is needed.
  if (IsShortInteger(literal)) {
    out += literal;
    return std::nullopt;
  }
  // These are the texts FormatNumber gives for doubles JSON cannot hold. They are tested before
  // the grammar so that the error speaks of an unsupported value and not of a malformed literal.
  if (literal == "NaN" || literal == "+Inf" || literal == "-Inf")
    return Errorf("json: unsupported value: %s", literal);
  if (!IsNumberLiteral(literal)) return Errorf("json: invalid number literal \"%s\"", literal);
  if (mode == Numbers::Literal) {
    out += literal;
    return std::nullopt;
  }
  // Outside Literal mode the number is written anew from its double, so "1.50" becomes 1.5 and
  // "1e2" becomes 100. A literal for which no double comes back is an error, and nothing is
  // appended.
  const std::optional<double> d = detail::LiteralToDouble(literal);
  if (!d) return Errorf("json: unsupported value: %s", literal);
  out += FormatNumber(*d);
  return std::nullopt;
}

namespace {
// "64 MiB", or the number of bytes when it is not a whole number of MiB.
std::string SizeText(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  if (bytes % kMiB == 0) return Format("%d MiB", bytes / kMiB);
  return Format("%d bytes", bytes);
}
}  // namespace

Error TextTooLarge(std::size_t maxBytes) {
  return Error(Format("the text would exceed %s", SizeText(maxBytes)), {ErrTextTooLarge});
}

void SeparateDeep(std::string& out, bool comma, std::size_t depth) {
  // The offsets rely on kPad starting with the comma and the line break, followed by at least 2 *
  // kPadRun spaces: skipping one byte drops the comma, skipping two leaves only spaces. Depth 3
  // asks for 6 spaces; an indent longer than the pad is copied in several runs.
  out.append(kPad.data() + (comma ? 0 : 1), comma ? 2 : 1);
  for (std::size_t spaces = 2 * depth; spaces > 0;) {
    const std::size_t run = std::min(spaces, 2 * kPadRun);
    out.append(kPad.data() + 2, run);
    spaces -= run;
  }
}

}  // namespace detail

const Error ErrTextTooLarge("text too large");

std::string EncodeString(std::string_view s, bool escapeHTML) {
  std::string out;
  detail::AppendString(out, s, escapeHTML);
  return out;
}

std::string FormatNumber(double d) {
  // NaN and the infinities must leave here, since the parsing below counts on digits and an 'e'.
  // Zero leaves too, keeping its sign.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  if (d == 0) return std::signbit(d) ? "-0" : "0";

  // Shortest round-trip digits and their exponent, then ECMAScript's layout.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  char out[64];
  std::size_t len = 0;
  auto put = [&](std::string_view part) {
    part.copy(out + len, part.size());
    len += part.size();
  };
  auto fill = [&](std::size_t count) {
    for (std::size_t j = 0; j < count; ++j) out[len++] = '0';
  };
  if (s.front() == '-') {
    out[len++] = '-';
    s.remove_prefix(1);
  }
  const std::size_t epos = s.find('e');
  // At most 17 significant digits: the first, then those after the point.
  char digitBuf[32];
  std::size_t k = 0;
  for (char c : s.substr(0, epos))
    if (c != '.') digitBuf[k++] = c;
  const std::string_view digits(digitBuf, k);
  std::string_view expText = s.substr(epos + 1);
  // The sign is taken off by hand because from_chars accepts no leading '+'. Leading zeros do no
  // harm: "07" reads as 7.
  const bool expNegative = expText.front() == '-';
  expText.remove_prefix(1);  // to_chars always writes the exponent's sign
  int exp = 0;
  std::from_chars(expText.data(), expText.data() + expText.size(), exp);
  if (expNegative) exp = -exp;

  const int ki = static_cast<int>(k);
  // With k digits, n picks the layout. 1234.5 has digits 12345 and exponent 3, so n = 4 and the
  // point goes after the fourth digit. 1e20 has n = 21 and is padded with zeros, while 1e21 has n
  // = 22 and becomes 1e+21. 0.000001 has n = -5 and gets five zeros after "0."; 1e-7 has n = -6
  // and keeps its exponent.
  const int n = exp + 1;  // position of the decimal point after the first digit
  if (ki <= n && n <= 21) {
    put(digits);
    fill(static_cast<std::size_t>(n - ki));
  } else if (0 < n && n <= 21) {
    put(digits.substr(0, static_cast<std::size_t>(n)));
    out[len++] = '.';
    put(digits.substr(static_cast<std::size_t>(n)));
  } else if (-6 < n && n <= 0) {
    put("0.");
    fill(static_cast<std::size_t>(-n));
    put(digits);
  } else {
    out[len++] = digits[0];
    if (k > 1) {
      out[len++] = '.';
      put(digits.substr(1));
    }
    out[len++] = 'e';
    out[len++] = (n - 1) < 0 ? '-' : '+';
    auto er = std::to_chars(out + len, out + sizeof out, std::abs(n - 1));
    len = static_cast<std::size_t>(er.ptr - out);
  }
  return std::string(out, len);
}

namespace detail {

// Appends `root` at the current end of `out`. `depth` is the number of containers already open
// around it and matters only for indentation, which lets DocumentWriter place a changed value
// inside its own output. On an error `out` keeps the partial text, so the caller has to discard
// it.
std::optional<Error> EncodeInto(std::string& out, const Value& root, std::size_t depth, const EncodeOptions& options) {
  // Containers being written; an explicit stack so depth costs no recursion.
  struct Frame {
    // Exactly one of `array` and `object` is set; `index` goes with the first and `it` with the
    // second. They refer into the tree being written, which must not change meanwhile.
    const Array* array = nullptr;
    const Object* object = nullptr;
    std::size_t index = 0;
    Object::const_iterator it;
  };
  std::vector<Frame> stack;
  auto write = [&](const Value& v) -> std::optional<Error> {
    switch (v.type()) {
      case Type::kNull: out += "null"; break;
      case Type::kBool: out += *v.asBool() ? "true" : "false"; break;
      // By reference: a copy of every string would cost as much as writing it.
      case Type::kNumber: return AppendNumber(out, *v.numberLiteralPtr(), options.numbers);
      case Type::kString: AppendString(out, *v.asStringPtr(), options.escapeHTML); break;
      case Type::kArray:
        // An empty container gets no frame and stays on one line. Every frame therefore has at
        // least one child, and the closing bracket can be given its own separator without a test.
        if (v.asArray()->empty()) {
          out += "[]";
        } else {
          out += '[';
          stack.push_back(Frame{v.asArray(), nullptr, 0, {}});
        }
        break;
      case Type::kObject:
        if (v.asObject()->empty()) {
          out += "{}";
        } else {
          out += '{';
          stack.push_back(Frame{nullptr, v.asObject(), 0, v.asObject()->begin()});
        }
        break;
    }
    return std::nullopt;
  };

  if (auto err = write(root)) return err;
  while (!stack.empty()) {
    // `out` is measured whole, including what it held before the call. The test comes before each
    // step, so one long string can overshoot the limit before it is noticed, and a root without
    // children never gets here; Encode measures once more at the end.
    if (options.maxBytes != 0 && out.size() > options.maxBytes) return TextTooLarge(options.maxBytes);
    Frame& f = stack.back();
    // For a root container at depth 0 the stack holds one frame, so its children sit at level 1
    // and its closing bracket at level 0.
    const std::size_t level = depth + stack.size();
    const Value* child = nullptr;
    if (f.array) {
      if (f.index == f.array->size()) {
        Separate(out, false, level - 1, options.indent);
        out += ']';
        stack.pop_back();
        continue;
      }
      Separate(out, f.index > 0, level, options.indent);
      // The position moves on before the child is written, because `f` cannot be used afterwards.
      // `child` points into the tree, not into the frame, and so survives the stack growing.
      child = &(*f.array)[f.index++];
    } else {
      if (f.it == f.object->end()) {
        Separate(out, false, level - 1, options.indent);
        out += '}';
        stack.pop_back();
        continue;
      }
      Separate(out, f.it != f.object->begin(), level, options.indent);
      AppendString(out, f.it->first, options.escapeHTML);
      out += options.indent ? ": " : ":";
      child = &f.it->second;
      ++f.it;
    }
    // `f` may be invalidated here: write can grow the stack.
    if (auto err = write(*child)) return err;
  }
  return std::nullopt;
}

}  // namespace detail

Result<std::string> Encode(const Value& root, const EncodeOptions& options) {
  std::string out;
  out.reserve(options.sizeHint);
  if (auto err = detail::EncodeInto(out, root, 0, options)) return Fail(*err);
  if (options.finalNewline) out += '\n';
  // The final newline counts too: `true` with a newline is 5 bytes and fails a limit of 4.
  if (options.maxBytes != 0 && out.size() > options.maxBytes) return Fail(detail::TextTooLarge(options.maxBytes));
  return out;
}

Result<std::string> Compact(std::string_view raw, bool escapeHTML) {
  std::string sanitized;
  // `text` may be a view of `sanitized`, which therefore has to live as long as the loop below.
  std::string_view text = detail::SanitizeUTF8(raw, sanitized) ? std::string_view(sanitized) : raw;
  if (auto v = detail::ParseValid(text, ParseOptions{}, nullptr); !v) return Fail(v.error());

  // The text is one valid value: outside strings only white space goes,
  // inside them every byte stays except the optional escapes.
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!inString) {
      if (IsSpace(c)) continue;
      out += c;
      inString = c == '"';
      continue;
    }
    // The backslash and the byte after it are copied as a pair, so an escaped quote does not end
    // the string. Validation has already ensured that a byte follows.
    if (c == '\\') {
      out += c;
      out += text[++i];
      continue;
    }
    if (c == '"') {
      out += c;
      inString = false;
      continue;
    }
    if (escapeHTML && (c == '<' || c == '>' || c == '&')) {
      out += "\\u00";
      out += kHex[static_cast<unsigned char>(c) >> 4];
      out += kHex[static_cast<unsigned char>(c) & 0xF];
      continue;
    }
    // Unlike AppendString, which escapes the two line separators in either mode, this leaves them
    // alone unless escapeHTML is set.
    if (escapeHTML && static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

// ---------------------------------------------------------------------------
// ObjectWriter

void ObjectWriter::key(std::string_view k) {
  // body_ holds what goes between the braces, so it is empty only before the first member. Members
  // keep the order of the calls, and a key given twice is written twice.
  if (!body_.empty()) body_ += ',';
  detail::AppendString(body_, k, escapeHTML_);
  body_ += ':';
}

ObjectWriter& ObjectWriter::field(std::string_view k, std::string_view value) {
  key(k);
  detail::AppendString(body_, value, escapeHTML_);
  return *this;
}

ObjectWriter& ObjectWriter::field(std::string_view k, const std::string& value) {
  return field(k, std::string_view(value));
}

ObjectWriter& ObjectWriter::field(std::string_view k, const char* value) {
  // A null pointer is written as an empty string, whereas an empty optional becomes null. Without
  // this overload a string literal would convert to bool before string_view.
  return field(k, std::string_view(value ? value : ""));
}

ObjectWriter& ObjectWriter::field(std::string_view k, const std::optional<std::string>& value) {
  if (value) return field(k, std::string_view(*value));
  return field(k, nullptr);
}

ObjectWriter& ObjectWriter::field(std::string_view k, std::nullopt_t) { return field(k, nullptr); }

ObjectWriter& ObjectWriter::field(std::string_view k, std::nullptr_t) {
  key(k);
  body_ += "null";
  return *this;
}

ObjectWriter& ObjectWriter::field(std::string_view k, bool value) {
  key(k);
  body_ += value ? "true" : "false";
  return *this;
}

ObjectWriter& ObjectWriter::field(std::string_view k, const ObjectWriter& value) {
  key(k);
  // The nested text is copied as built, under the nested writer's own escaping. Its error comes
  // along, but the first one recorded here is kept.
  body_ += value.str();
  if (!error_ && value.error_) error_ = value.error_;
  return *this;
}

ObjectWriter& ObjectWriter::field(std::string_view k, const std::vector<ObjectWriter>& values) {
  key(k);
  body_ += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) body_ += ',';
    body_ += values[i].str();
    if (!error_ && values[i].error_) error_ = values[i].error_;
  }
  body_ += ']';
  return *this;
}

ObjectWriter& ObjectWriter::field(std::string_view k, const Value& value) {
  key(k);
  auto text = Encode(value, EncodeOptions{.escapeHTML = escapeHTML_});
  if (text) {
    body_ += *text;
  } else {
    // The key is already written, so null stands in for the value to keep the text well formed;
    // the error waits for finish.
    body_ += "null";
    if (!error_) error_ = text.error();
  }
  return *this;
}

ObjectWriter& ObjectWriter::integer(std::string_view k, std::int64_t value) {
  key(k);
  body_ += std::to_string(value);
  return *this;
}

ObjectWriter& ObjectWriter::raw(std::string_view k, std::string_view json) {
  key(k);
  // Nothing is checked or escaped here: `json` must be one complete value.
  body_ += json;
  return *this;
}

// Gives the text even when an error was recorded; only finish reports it.
std::string ObjectWriter::str() const { return "{" + body_ + "}"; }

Result<std::string> ObjectWriter::finish() const {
  if (error_) return Fail(*error_);
  return str();
}

bool IsShortInteger(std::string_view s) {
  std::size_t i = s.starts_with('-') ? 1 : 0;
  const std::size_t digits = s.size() - i;
  // Integers of up to 15 digits lie below 2^53, so a double holds them exactly. An empty text or a
  // lone "-" has no digits and fails.
  if (digits == 0 || digits > 15) return false;
  // A leading zero is allowed only alone: "0" and "-0" pass, "007" does not.
  if (s[i] == '0') return digits == 1;
  for (; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}


}  // namespace tavrin::json
