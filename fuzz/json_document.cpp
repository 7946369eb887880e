// The flat document against the value tree: whatever the document reader
// accepts, the parser accepts too, and the document writes exactly the
// bytes Encode writes for the parsed tree, under every layout; with a patch
// laid over it (the merge's edit, or one that also erases and descends into
// members of any type) it writes what Encode writes for the tree with the
// same changes made.
//
// Input: one byte of options, then the document text, a NUL byte and the
// patch text.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/json_document.hpp"
#include "configure/merge.hpp"
#include "fuzz_support.hpp"

using namespace tavrin;
using json::Value;

namespace {

// The document's text and the tree's agree: the same bytes, or the same
// failure (a number the double form cannot hold, a text past maxBytes).
void CheckSame(const Result<std::string>& doc, const Result<std::string>& tree, std::string_view about) {
  FUZZ_CHECK(doc.has_value() == tree.has_value(), about);
  if (doc) {
    FUZZ_CHECK(*doc == *tree, *doc);
  } else {
    FUZZ_CHECK(doc.error().message() == tree.error().message(), doc.error().message());
  }
}

std::vector<json::EncodeOptions> Layouts(std::uint8_t mode) {
  std::vector<json::EncodeOptions> out;
  for (int bits = 0; bits < 8; ++bits)
    out.push_back({.indent = (bits & 1) != 0,
                   .finalNewline = (mode & 0x01) != 0,
                   .escapeHTML = (bits & 2) != 0,
                   .numbers = (bits & 4) != 0 ? json::Numbers::Double : json::Numbers::Literal});
  return out;
}

// The edit that erases the members `patch` gives as null, descends into the
// ones it gives as objects (whatever the document holds there) and sets the
// rest; and the same changes made to `tree`.
json::Edit PatchEdit(const json::Object& patch) {
  json::Edit edit;
  std::vector<std::pair<json::Edit*, const json::Object*>> work{{&edit, &patch}};
  while (!work.empty()) {
    auto [into, from] = work.back();
    work.pop_back();
    for (const auto& [key, value] : *from) {
      if (value.isNull()) into->erase(key);
      else if (value.isObject()) work.emplace_back(&into->into(key), value.asObject());
      else into->set(key, value);
    }
  }
  return edit;
}

void ApplyPatch(json::Object& tree, const json::Object& patch) {
  std::vector<std::pair<json::Object*, const json::Object*>> work{{&tree, &patch}};
  std::vector<const std::pair<std::string, Value>*> deeper;
  while (!work.empty()) {
    auto [into, from] = work.back();
    work.pop_back();
    deeper.clear();
    for (const auto& member : *from) {
      const auto& [key, value] = member;
      if (value.isNull()) {
        into->erase(key);
      } else if (value.isObject()) {
        auto it = into->find(key);
        if (it == into->end() || !it->second.isObject()) into->insert_or_assign(key, Value(json::Object{}));
        deeper.push_back(&member);
      } else {
        into->insert_or_assign(key, value);
      }
    }
    // Members were added above: the objects one level down are found only now.
    for (const auto* member : deeper) work.emplace_back(into->find(member->first)->second.asObject(), member->second.asObject());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string_view rest = fuzz::AsText(data + 1, size - 1);
  const auto nul = rest.find('\0');
  const std::string_view text = rest.substr(0, nul);
  const std::string_view patchText = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);

  std::optional<json::Document> read = json::Document::Read(text);
  if (!read) return 0;
  auto parsed = json::Parse(text);
  FUZZ_CHECK(parsed.has_value(), "the document reader accepted what the parser refuses");
  // Moved, as a caller keeping it in an optional of its own would: views
  // into its sanitized copy and its decoded strings must follow.
  const std::optional<json::Document> doc = std::move(read);
  FUZZ_CHECK(doc->root().type() == parsed->type(), "root type");
  if (const json::Object* obj = parsed->asObject()) {
    for (const auto& [key, member] : *obj) {
      const auto node = doc->root().find(key);
      FUZZ_CHECK(node && node->type() == member.type(), key);
    }
    FUZZ_CHECK(!doc->root().find(std::string(text.size() + 1, 'k')), "found a key no member has");
  }

  for (const json::EncodeOptions& eo : Layouts(mode)) {
    const auto want = json::Encode(*parsed, eo);
    CheckSame(json::Encode(*doc, eo), want, "plain");
    CheckSame(json::Encode(*doc, json::Edit(), eo), want, "empty edit");
    if (want && want->size() > 1) {  // maxBytes 0 is no limit
      // The limit holds to the byte.
      json::EncodeOptions tight = eo;
      tight.maxBytes = want->size();
      CheckSame(json::Encode(*doc, tight), want, "maxBytes at the size");
      tight.maxBytes = want->size() - 1;
      auto over = json::Encode(*doc, tight);
      FUZZ_CHECK(!over && over.error().is(json::ErrTextTooLarge), "maxBytes below the size");
    }
  }

  auto patch = json::Parse(patchText);
  if (!patch || !patch->isObject() || patch->asObject()->empty()) return 0;
  const json::Object& patchObj = *patch->asObject();
  const json::Object* tree = parsed->asObject();
  const json::Object none;
  // A root that is no object is written as the edit's object alone.
  const json::Object& base = tree ? *tree : none;

  const json::Edit merge = configure::MergeEdit(doc->root(), patchObj);
  const Value merged(configure::DeepMerge(&base, patchObj));
  const json::Edit edit = PatchEdit(patchObj);
  json::Object patchedTree = base;
  ApplyPatch(patchedTree, patchObj);
  const Value patched(std::move(patchedTree));

  std::vector<json::EncodeOptions> layouts = Layouts(mode);
  // The merge's own layout, limit included.
  layouts.push_back({.indent = true,
                     .finalNewline = true,
                     .escapeHTML = true,
                     .numbers = json::Numbers::Double,
                     .maxBytes = 64u << 20});
  for (const json::EncodeOptions& eo : layouts) {
    CheckSame(json::Encode(*doc, merge, eo), json::Encode(merged, eo), "merge");
    CheckSame(json::Encode(*doc, edit, eo), json::Encode(patched, eo), "patch");
  }
  return 0;
}
