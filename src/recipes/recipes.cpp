/*
 * Turns a JSON catalog into Recipe values and serves them from a one-document cache. Calls flow
 * from ByID through Load and LoadFrom to CatalogFor, which parses under a mutex when the document
 * differs from the cached one. Decoding is all or nothing: the first field of the wrong type fails
 * the whole catalog, with a message that carries the path to that field. Callers receive copies of
 * the list, so filtering or moving from them leaves the cache intact.
 */
#include "recipes/recipes.hpp"

#include <atomic>
#include <mutex>

#include "base/format.hpp"
#include "base/text.hpp"
#include "recipes/recipes_embedded.hpp"

namespace tavrin::recipes {

namespace {

// Field decoders. A null value leaves the field as it was, as an absent key
// does; any other value of the wrong JSON type fails the whole document.

Error WrongType(std::string_view where, std::string_view want, const json::Value& got) {
  return Errorf("%s: cannot decode %s as %s", where, json::TypeName(got.type()), want);
}

// Writes `out` only on success, so the default set in the struct survives an absent or null key.
Result<void> GetString(const json::Object& obj, std::string_view key, std::string_view where,
                       std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->second.isNull()) return {};
  if (!it->second.isString()) return Fail(WrongType(Format("%s.%s", where, key), "string", it->second));
  out = *it->second.asString();
  return {};
}

Result<void> GetBool(const json::Object& obj, std::string_view key, std::string_view where, bool& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->second.isNull()) return {};
  if (!it->second.isBool()) return Fail(WrongType(Format("%s.%s", where, key), "boolean", it->second));
  out = *it->second.asBool();
  return {};
}

// A null element becomes an empty string rather than being skipped, so ["a", null] gives two
// entries. The list is built aside and moved in at the end, which keeps `out` unchanged when a
// later element has the wrong type.
Result<void> GetStrings(const json::Object& obj, std::string_view key, std::string_view where,
                        std::vector<std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->second.isNull()) return {};
  const std::string field = Format("%s.%s", where, key);
  const json::Array* arr = it->second.asArray();
  if (!arr) return Fail(WrongType(field, "array of strings", it->second));
  std::vector<std::string> list;
  for (const json::Value& v : *arr) {
    if (v.isNull()) {
      list.emplace_back();
      continue;
    }
    if (!v.isString()) return Fail(WrongType(field, "string", v));
    list.push_back(*v.asString());
  }
  out = std::move(list);
  return {};
}

// The object under `key`: null when absent or null, an error when it is not
// an object.
Result<const json::Object*> ObjectField(const json::Object& obj, std::string_view key,
                                      std::string_view where) {
  auto it = obj.find(key);
  if (it == obj.end() || it->second.isNull()) return nullptr;
  const json::Object* o = it->second.asObject();
  if (!o) return Fail(WrongType(Format("%s.%s", where, key), "object", it->second));
  return o;
}

// The text of a value as written in the document; a value parsed without
// its source text is written out compactly instead.
std::string RawText(const json::Value& v) {
  if (!v.raw().empty()) return v.raw();
  auto text = json::Encode(v, {.escapeHTML = false});
  return text ? *text : std::string("null");
}

// RawText of member `key`; empty when absent.
std::string RawMember(const json::Object& obj, std::string_view key) {
  auto it = obj.find(key);
  return it == obj.end() ? std::string() : RawText(it->second);
}

// Null decodes to an empty companion, whose blank Path makes UnmarshalJSON treat the value as a
// patch instead.
Result<AuthCompanion> DecodeCompanion(const json::Value& v) {
  AuthCompanion c;
  if (v.isNull()) return c;
  const json::Object* obj = v.asObject();
  if (!obj) return Fail(WrongType("auth", "object", v));
  if (auto r = GetString(*obj, "path", "auth", c.Path); !r) return Fail(r.error());
  if (auto r = GetString(*obj, "merge", "auth", c.Merge); !r) return Fail(r.error());
  auto patch = ObjectField(*obj, "patch", "auth");
  if (!patch) return Fail(patch.error());
  // The first star reaches the pointer inside the Result, the second the object. An absent patch
  // leaves the optional empty, while {} sets it to an empty object.
  if (*patch) c.Patch = **patch;
  return c;
}

// `index` counts from zero and serves only to name the entry in errors, such as "recipe
// 2.stub.reason". A null entry is accepted and gives a recipe with every field at its default.
Result<Recipe> DecodeRecipe(const json::Value& v, std::size_t index) {
  Recipe r;
  if (v.isNull()) return r;
  const std::string where = Format("recipe %d", index);
  const json::Object* obj = v.asObject();
  if (!obj) return Fail(WrongType(where, "object", v));
  // Reused for each field; every assignment is tested at once, so decoding stops at the first
  // error.
  Result<void> ok;
  if (!(ok = GetString(*obj, "id", where, r.ID))) return Fail(ok.error());
  if (!(ok = GetString(*obj, "displayName", where, r.DisplayName))) return Fail(ok.error());
  if (!(ok = GetStrings(*obj, "protocols", where, r.Protocols))) return Fail(ok.error());
  if (!(ok = GetString(*obj, "docsSlug", where, r.DocsSlug))) return Fail(ok.error());
  if (!(ok = GetStrings(*obj, "steps", where, r.Steps))) return Fail(ok.error());

  auto caps = ObjectField(*obj, "capabilities", where);
  if (!caps) return Fail(caps.error());
  if (*caps) {
    const std::string w = where + ".capabilities";
    if (!(ok = GetBool(**caps, "configure", w, r.Capabilities.Configure))) return Fail(ok.error());
    if (!(ok = GetBool(**caps, "launch", w, r.Capabilities.Launch))) return Fail(ok.error());
  }

  auto manual = ObjectField(*obj, "manual", where);
  if (!manual) return Fail(manual.error());
  if (*manual) {
    const std::string w = where + ".manual";
    if (!(ok = GetString(**manual, "baseUrl", w, r.Manual.BaseURL))) return Fail(ok.error());
    if (!(ok = GetString(**manual, "apiKeyPlaceholder", w, r.Manual.APIKeyPlaceholder))) return Fail(ok.error());
    if (!(ok = GetString(**manual, "authHeader", w, r.Manual.AuthHeader))) return Fail(ok.error());
  }

  auto stub = ObjectField(*obj, "stub", where);
  if (!stub) return Fail(stub.error());
  if (*stub) {
    recipes::Stub s;
    if (!(ok = GetString(**stub, "reason", where + ".stub", s.Reason))) return Fail(ok.error());
    r.Stub = s;
  }

  // A null rule still adds an empty DetectSpec, so the rules keep the positions they have in the
  // document.
  if (auto it = obj->find("detect"); it != obj->end() && !it->second.isNull()) {
    const std::string w = where + ".detect";
    const json::Array* rules = it->second.asArray();
    if (!rules) return Fail(WrongType(w, "array", it->second));
    for (const json::Value& rule : *rules) {
      DetectSpec d;
      if (!rule.isNull()) {
        const json::Object* ro = rule.asObject();
        if (!ro) return Fail(WrongType(w, "object", rule));
        if (!(ok = GetStrings(*ro, "which", w, d.Which))) return Fail(ok.error());
        if (!(ok = GetString(*ro, "pathExists", w, d.PathExists))) return Fail(ok.error());
      }
      r.Detect.push_back(std::move(d));
    }
  }

  // The pointer stays null for an absent or null block, and printOnly relies on that to tell
  // whether there is a strategy to look at.
  if (auto it = obj->find("configure"); it != obj->end() && !it->second.isNull()) {
    auto spec = UnmarshalJSON(it->second);
    if (!spec) return Fail(Wrap(spec.error(), where + ".configure: "));
    // Held as a shared pointer to const, so copying a Recipe out of the cache shares this block
    // instead of duplicating its JSON objects.
    r.Configure = std::make_shared<const ConfigureSpec>(std::move(*spec));
  }
  return r;
}

// keepRaw is needed further down: RawText returns the source text of "settings" and "auth", and
// without it would have to encode the values afresh. A document that is just null counts as an
// empty catalog.
Result<std::vector<Recipe>> ParseCatalog(std::string_view document) {
  auto doc = json::Parse(document, {.trailing = json::Trailing::Refuse, .keepRaw = true});
  if (!doc) return Fail(doc.error());
  std::vector<Recipe> list;
  if (doc->isNull()) return list;
  const json::Array* arr = doc->asArray();
  if (!arr) return Fail(WrongType("catalog", "array", *doc));
  for (std::size_t i = 0; i < arr->size(); ++i) {
    auto r = DecodeRecipe((*arr)[i], i);
    if (!r) return Fail(r.error());
    list.push_back(std::move(*r));
  }
  return list;
}

// Held by CatalogFor for the comparison, the parse and the copy it returns, so two threads asking
// for the same new document parse it once.
std::mutex catalogMu;
// The last document parsed successfully and its recipes; guarded by catalogMu.
std::optional<std::string> cachedDocument;
// Meaningful only while cachedDocument holds a value. That one is optional so that an empty
// document is not mistaken for one already parsed.
std::vector<Recipe> cachedRecipes;
// Atomic because CatalogParseCount reads it without taking catalogMu.
std::atomic<int> parses{0};

}  // namespace

Result<ConfigureSpec> UnmarshalJSON(const json::Value& block) {
  ConfigureSpec s;
  if (block.isNull()) return s;
  const json::Object* obj = block.asObject();
  if (!obj) return Fail(WrongType("configure", "object", block));
  const std::string_view w = "configure";
  Result<void> ok;
  if (!(ok = GetString(*obj, "strategy", w, s.Strategy))) return Fail(ok.error());
  if (!(ok = GetString(*obj, "path", w, s.Path))) return Fail(ok.error());
  if (!(ok = GetBool(*obj, "backup", w, s.Backup))) return Fail(ok.error());
  if (!(ok = GetString(*obj, "merge", w, s.Merge))) return Fail(ok.error());
  if (!(ok = GetString(*obj, "modelsPath", w, s.ModelsPath))) return Fail(ok.error());
  if (!(ok = GetString(*obj, "authPath", w, s.AuthPath))) return Fail(ok.error());
  if (!(ok = GetString(*obj, "settingsPath", w, s.SettingsPath))) return Fail(ok.error());
  auto patch = ObjectField(*obj, "patch", w);
  if (!patch) return Fail(patch.error());
  if (*patch) s.Patch = **patch;
  s.Settings = RawMember(*obj, "settings");

  // "auth" is either a companion file (an object with a "path") or, in any
  // other shape, a patch kept as the text it was written as.
  if (auto it = obj->find("auth"); it != obj->end()) {
    // A companion that fails to decode is not an error here. For example, {"path": 5} lands in
    // AuthPatch as text, as does an object without a path. An absent "auth" leaves both Auth and
    // AuthPatch empty.
    auto companion = DecodeCompanion(it->second);
    if (companion && !companion->Path.empty())
      s.Auth = std::move(*companion);
    else
      s.AuthPatch = RawText(it->second);
  }
  return s;
}

bool Recipe::printOnly() const { return Configure && Configure->Strategy == "print_only"; }

// sizeof gives the full byte count only because kCatalog is an array; with a pointer it would give
// the pointer's size.
std::string_view EmbeddedCatalog() {
  return std::string_view(reinterpret_cast<const char*>(embedded::kCatalog), sizeof embedded::kCatalog);
}

// There is a single cache slot: asking for documents A, B and A again parses three times. The
// whole text is compared, not its address, so the caller's buffer may go away after the call.
Result<std::vector<Recipe>> CatalogFor(std::optional<std::string_view> document) {
  const std::string_view doc = document ? *document : EmbeddedCatalog();
  std::lock_guard<std::mutex> lock(catalogMu);
  if (cachedDocument && *cachedDocument == doc) return cachedRecipes;
  // Counted before parsing, so failed attempts are included.
  ++parses;
  auto list = ParseCatalog(doc);
  // Returning here leaves the previous document and its recipes in the cache, still matching each
  // other.
  if (!list) return Fail(Errorf("parse recipes: %w", list.error()));
  cachedDocument = std::string(doc);
  cachedRecipes = std::move(*list);
  return cachedRecipes;
}

int CatalogParseCount() { return parses.load(); }

Result<std::vector<Recipe>> Load() { return LoadFrom(std::nullopt); }

// Moving the recipes out is fine because `all` holds this call's own copy of the list.
Result<std::vector<Recipe>> LoadFrom(std::optional<std::string_view> document) {
  auto all = CatalogFor(document);
  if (!all) return Fail(all.error());
  std::vector<Recipe> usable;
  for (Recipe& r : *all)
    if (!r.printOnly()) usable.push_back(std::move(r));
  return usable;
}

// Searches the list from Load, so a "print_only" recipe is reported as not found even though the
// catalog contains it. If two entries had the same ID, the first would win.
Result<Recipe> ByID(std::string_view id) {
  auto list = Load();
  if (!list) return Fail(list.error());
  for (Recipe& r : *list)
    if (r.ID == id) return std::move(r);
  return Fail(Errorf("recipe not found: %s", text::SanitizeText(id)));
}

}  // namespace tavrin::recipes
