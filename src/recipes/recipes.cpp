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

Error wrongType(std::string_view where, std::string_view want, const json::Value& got) {
  return Errorf("%s: cannot decode %s as %s", where, json::TypeName(got.type()), want);
}

Result<void> getString(const json::Object& obj, std::string_view key, std::string_view where,
                       std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->second.isNull()) return {};
  if (!it->second.isString()) return Fail(wrongType(Format("%s.%s", where, key), "string", it->second));
  out = *it->second.asString();
  return {};
}

Result<void> getBool(const json::Object& obj, std::string_view key, std::string_view where, bool& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->second.isNull()) return {};
  if (!it->second.isBool()) return Fail(wrongType(Format("%s.%s", where, key), "boolean", it->second));
  out = *it->second.asBool();
  return {};
}

Result<void> getStrings(const json::Object& obj, std::string_view key, std::string_view where,
                        std::vector<std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->second.isNull()) return {};
  const std::string field = Format("%s.%s", where, key);
  const json::Array* arr = it->second.asArray();
  if (!arr) return Fail(wrongType(field, "array of strings", it->second));
  std::vector<std::string> list;
  for (const json::Value& v : *arr) {
    if (v.isNull()) {
      list.emplace_back();
      continue;
    }
    if (!v.isString()) return Fail(wrongType(field, "string", v));
    list.push_back(*v.asString());
  }
  out = std::move(list);
  return {};
}

// The object under `key`: null when absent or null, an error when it is not
// an object.
Result<const json::Object*> getObject(const json::Object& obj, std::string_view key,
                                      std::string_view where) {
  auto it = obj.find(key);
  if (it == obj.end() || it->second.isNull()) return nullptr;
  const json::Object* o = it->second.asObject();
  if (!o) return Fail(wrongType(Format("%s.%s", where, key), "object", it->second));
  return o;
}

// The text of a value as written in the document; a value parsed without
// its source text is written out compactly instead.
std::string rawText(const json::Value& v) {
  if (!v.raw().empty()) return v.raw();
  auto text = json::Encode(v, {.escapeHTML = false});
  return text ? *text : std::string("null");
}

// rawText of member `key`; empty when absent.
std::string rawMember(const json::Object& obj, std::string_view key) {
  auto it = obj.find(key);
  return it == obj.end() ? std::string() : rawText(it->second);
}

Result<AuthCompanion> decodeCompanion(const json::Value& v) {
  AuthCompanion c;
  if (v.isNull()) return c;
  const json::Object* obj = v.asObject();
  if (!obj) return Fail(wrongType("auth", "object", v));
  if (auto r = getString(*obj, "path", "auth", c.Path); !r) return Fail(r.error());
  if (auto r = getString(*obj, "merge", "auth", c.Merge); !r) return Fail(r.error());
  auto patch = getObject(*obj, "patch", "auth");
  if (!patch) return Fail(patch.error());
  if (*patch) c.Patch = **patch;
  return c;
}

Result<Recipe> decodeRecipe(const json::Value& v, std::size_t index) {
  Recipe r;
  if (v.isNull()) return r;
  const std::string where = Format("recipe %d", index);
  const json::Object* obj = v.asObject();
  if (!obj) return Fail(wrongType(where, "object", v));
  Result<void> ok;
  if (!(ok = getString(*obj, "id", where, r.ID))) return Fail(ok.error());
  if (!(ok = getString(*obj, "displayName", where, r.DisplayName))) return Fail(ok.error());
  if (!(ok = getStrings(*obj, "protocols", where, r.Protocols))) return Fail(ok.error());
  if (!(ok = getString(*obj, "docsSlug", where, r.DocsSlug))) return Fail(ok.error());
  if (!(ok = getStrings(*obj, "steps", where, r.Steps))) return Fail(ok.error());

  auto caps = getObject(*obj, "capabilities", where);
  if (!caps) return Fail(caps.error());
  if (*caps) {
    const std::string w = where + ".capabilities";
    if (!(ok = getBool(**caps, "configure", w, r.Capabilities.Configure))) return Fail(ok.error());
    if (!(ok = getBool(**caps, "launch", w, r.Capabilities.Launch))) return Fail(ok.error());
  }

  auto manual = getObject(*obj, "manual", where);
  if (!manual) return Fail(manual.error());
  if (*manual) {
    const std::string w = where + ".manual";
    if (!(ok = getString(**manual, "baseUrl", w, r.Manual.BaseURL))) return Fail(ok.error());
    if (!(ok = getString(**manual, "apiKeyPlaceholder", w, r.Manual.APIKeyPlaceholder))) return Fail(ok.error());
    if (!(ok = getString(**manual, "authHeader", w, r.Manual.AuthHeader))) return Fail(ok.error());
  }

  auto stub = getObject(*obj, "stub", where);
  if (!stub) return Fail(stub.error());
  if (*stub) {
    recipes::Stub s;
    if (!(ok = getString(**stub, "reason", where + ".stub", s.Reason))) return Fail(ok.error());
    r.Stub = s;
  }

  if (auto it = obj->find("detect"); it != obj->end() && !it->second.isNull()) {
    const std::string w = where + ".detect";
    const json::Array* rules = it->second.asArray();
    if (!rules) return Fail(wrongType(w, "array", it->second));
    for (const json::Value& rule : *rules) {
      DetectSpec d;
      if (!rule.isNull()) {
        const json::Object* ro = rule.asObject();
        if (!ro) return Fail(wrongType(w, "object", rule));
        if (!(ok = getStrings(*ro, "which", w, d.Which))) return Fail(ok.error());
        if (!(ok = getString(*ro, "pathExists", w, d.PathExists))) return Fail(ok.error());
      }
      r.Detect.push_back(std::move(d));
    }
  }

  if (auto it = obj->find("configure"); it != obj->end() && !it->second.isNull()) {
    auto spec = UnmarshalJSON(it->second);
    if (!spec) return Fail(wrap(spec.error(), where + ".configure: "));
    r.Configure = std::make_shared<const ConfigureSpec>(std::move(*spec));
  }
  return r;
}

Result<std::vector<Recipe>> parseCatalog(std::string_view document) {
  auto doc = json::Parse(document, {.trailing = json::Trailing::Refuse, .keepRaw = true});
  if (!doc) return Fail(doc.error());
  std::vector<Recipe> list;
  if (doc->isNull()) return list;
  const json::Array* arr = doc->asArray();
  if (!arr) return Fail(wrongType("catalog", "array", *doc));
  for (std::size_t i = 0; i < arr->size(); ++i) {
    auto r = decodeRecipe((*arr)[i], i);
    if (!r) return Fail(r.error());
    list.push_back(std::move(*r));
  }
  return list;
}

std::mutex catalogMu;
// The last document parsed successfully and its recipes; guarded by catalogMu.
std::optional<std::string> cachedDocument;
std::vector<Recipe> cachedRecipes;
std::atomic<int> parses{0};

}  // namespace

Result<ConfigureSpec> UnmarshalJSON(const json::Value& block) {
  ConfigureSpec s;
  if (block.isNull()) return s;
  const json::Object* obj = block.asObject();
  if (!obj) return Fail(wrongType("configure", "object", block));
  const std::string_view w = "configure";
  Result<void> ok;
  if (!(ok = getString(*obj, "strategy", w, s.Strategy))) return Fail(ok.error());
  if (!(ok = getString(*obj, "path", w, s.Path))) return Fail(ok.error());
  if (!(ok = getBool(*obj, "backup", w, s.Backup))) return Fail(ok.error());
  if (!(ok = getString(*obj, "merge", w, s.Merge))) return Fail(ok.error());
  if (!(ok = getString(*obj, "modelsPath", w, s.ModelsPath))) return Fail(ok.error());
  if (!(ok = getString(*obj, "authPath", w, s.AuthPath))) return Fail(ok.error());
  if (!(ok = getString(*obj, "settingsPath", w, s.SettingsPath))) return Fail(ok.error());
  auto patch = getObject(*obj, "patch", w);
  if (!patch) return Fail(patch.error());
  if (*patch) s.Patch = **patch;
  s.Settings = rawMember(*obj, "settings");

  // "auth" is either a companion file (an object with a "path") or, in any
  // other shape, a patch kept as the text it was written as.
  if (auto it = obj->find("auth"); it != obj->end()) {
    auto companion = decodeCompanion(it->second);
    if (companion && !companion->Path.empty())
      s.Auth = std::move(*companion);
    else
      s.AuthPatch = rawText(it->second);
  }
  return s;
}

bool Recipe::printOnly() const { return Configure && Configure->Strategy == "print_only"; }

std::string_view embeddedCatalog() {
  return std::string_view(reinterpret_cast<const char*>(embedded::kCatalog), sizeof embedded::kCatalog);
}

Result<std::vector<Recipe>> catalogFor(std::optional<std::string_view> document) {
  const std::string_view doc = document ? *document : embeddedCatalog();
  std::lock_guard<std::mutex> lock(catalogMu);
  if (cachedDocument && *cachedDocument == doc) return cachedRecipes;
  ++parses;
  auto list = parseCatalog(doc);
  if (!list) return Fail(Errorf("parse recipes: %w", list.error()));
  cachedDocument = std::string(doc);
  cachedRecipes = std::move(*list);
  return cachedRecipes;
}

int catalogParseCount() { return parses.load(); }

Result<std::vector<Recipe>> Load() { return loadFrom(std::nullopt); }

Result<std::vector<Recipe>> loadFrom(std::optional<std::string_view> document) {
  auto all = catalogFor(document);
  if (!all) return Fail(all.error());
  std::vector<Recipe> usable;
  for (Recipe& r : *all)
    if (!r.printOnly()) usable.push_back(std::move(r));
  return usable;
}

Result<Recipe> ByID(std::string_view id) {
  auto list = Load();
  if (!list) return Fail(list.error());
  for (Recipe& r : *list)
    if (r.ID == id) return std::move(r);
  return Fail(Errorf("recipe not found: %s", text::SanitizeText(id)));
}

}  // namespace tavrin::recipes
