// The recipe catalog decoder and the configure-block decoder on any
// document: they fail with a message or give recipes whose raw texts are
// the document's own values; a document read once is not read again.
//
// Input: a catalog document (also decoded as one configure block).
#include "base/json.hpp"
#include "fuzz_support.hpp"
#include "recipes/recipes.hpp"

using namespace tavrin;

namespace {

// The raw text a decoder kept for member `key` of `obj` reads back as that
// member.
void CheckRawMember(const std::string& raw, const json::Value& obj, std::string_view key) {
  const json::Value* member = obj.find(key);
  if (member == nullptr) {
    FUZZ_CHECK(raw.empty(), raw);
    return;
  }
  auto back = json::Parse(raw);
  FUZZ_CHECK(back.has_value(), raw);
  FUZZ_CHECK(*back == *member, raw);
}

void CheckBlock(const json::Value& block) {
  auto cfg = recipes::UnmarshalJSON(block);
  if (!cfg) {
    FUZZ_CHECK(!cfg.error().message().empty(), "a configure error without a message");
    return;
  }
  if (!block.isObject()) return;
  CheckRawMember(cfg->Settings, block, "settings");
  if (cfg->Auth) {
    FUZZ_CHECK(!cfg->Auth->Path.empty(), "an auth companion without a path");
    FUZZ_CHECK(cfg->AuthPatch.empty(), cfg->AuthPatch);
  } else {
    CheckRawMember(cfg->AuthPatch, block, "auth");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::AsText(data, size);

  if (auto block = json::Parse(text, {.keepRaw = true})) CheckBlock(*block);
  if (auto block = json::Parse(text)) CheckBlock(*block);

  const int before = recipes::CatalogParseCount();
  auto all = recipes::CatalogFor(text);
  if (!all) {
    FUZZ_CHECK(all.error().message().starts_with("parse recipes: "), all.error().message());
    return 0;
  }
  const int parsed = recipes::CatalogParseCount();
  FUZZ_CHECK(parsed - before <= 1, "a document parsed more than once");
  auto usable = recipes::LoadFrom(text);
  FUZZ_CHECK(usable.has_value(), "a cached catalog failed");
  FUZZ_CHECK(recipes::CatalogParseCount() == parsed, "a cached document parsed again");

  std::size_t printOnly = 0;
  for (const recipes::Recipe& r : *all) printOnly += r.printOnly();
  FUZZ_CHECK(usable->size() + printOnly == all->size(), "loadFrom lost recipes");
  for (const recipes::Recipe& r : *usable) FUZZ_CHECK(!r.printOnly(), r.ID);

  // Each configure block's raw texts are the document's values.
  auto doc = json::Parse(text);
  FUZZ_CHECK(doc.has_value(), "the catalog parsed, the document does not");
  const json::Array* arr = doc->asArray();
  if (arr == nullptr) return 0;
  FUZZ_CHECK(arr->size() == all->size(), "recipes lost");
  for (std::size_t i = 0; i < arr->size(); ++i) {
    const recipes::Recipe& r = (*all)[i];
    if (!r.Configure) continue;
    const json::Value& block = (*arr)[i].get("configure");
    CheckRawMember(r.Configure->Settings, block, "settings");
    if (!r.Configure->Auth) CheckRawMember(r.Configure->AuthPatch, block, "auth");
  }
  return 0;
}
