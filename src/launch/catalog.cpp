#include "launch/catalog.hpp"

#include <chrono>
#include <set>

#include "base/format.hpp"
#include "base/text.hpp"
#include "gateway/client.hpp"
#include "gateway/redact.hpp"
#include "launch/commands.hpp"
#include "launch/launch.hpp"

namespace tavrin::launch {

namespace {

constexpr auto kCatalogTimeout = std::chrono::seconds(15);
constexpr std::string_view kChatEndpoint = "/v1/chat/completions";

// The member of `obj` whose key matches `name` regardless of letter case
// (the catalog's producers do not agree on case); null when absent.
const json::Value* memberFold(const json::Object& obj, std::string_view name) {
  if (auto it = obj.find(name); it != obj.end()) return &it->second;
  const json::Value* found = nullptr;
  for (const auto& [key, value] : obj)
    if (text::EqualFold(key, name)) found = &value;
  return found;
}

// A JSON string, with null read as "" (as a typed decoder leaves the field
// alone); nullopt for any other type.
std::optional<std::string> stringOrNull(const json::Value& v) {
  if (v.isNull()) return std::string();
  return v.asString();
}

// One entry of "data"; nullopt when a known member has the wrong type.
std::optional<catalogModel> decodeModel(const json::Value& v) {
  catalogModel m;
  if (v.isNull()) return m;
  const json::Object* obj = v.asObject();
  if (obj == nullptr) return std::nullopt;
  if (const json::Value* id = memberFold(*obj, "id")) {
    auto s = stringOrNull(*id);
    if (!s) return std::nullopt;
    m.ID = *s;
  }
  if (const json::Value* eps = memberFold(*obj, "endpoints"); eps != nullptr && !eps->isNull()) {
    const json::Array* list = eps->asArray();
    if (list == nullptr) return std::nullopt;
    for (const json::Value& e : *list) {
      auto s = stringOrNull(e);
      if (!s) return std::nullopt;
      m.Endpoints.push_back(*s);
    }
  }
  if (const json::Value* caps = memberFold(*obj, "capabilities")) {
    auto raw = json::Encode(*caps);
    if (!raw) return std::nullopt;
    m.Capabilities = *raw;
  }
  return m;
}

}  // namespace

std::string AnthropicBaseURL(std::string_view baseURL) {
  while (!baseURL.empty() && baseURL.back() == '/') baseURL.remove_suffix(1);
  if (baseURL.ends_with("/v1")) baseURL.remove_suffix(3);
  return std::string(baseURL);
}

std::string OpenAIBaseURL(std::string_view baseURL) { return AnthropicBaseURL(baseURL) + "/v1"; }

Result<std::vector<catalogModel>> fetchCatalog(const Context& ctx, const http::Client* client,
                                               const credentials::Creds& creds) {
  const Context reqCtx = ctx.WithTimeout(kCatalogTimeout);
  http::Request req;
  req.method = "GET";
  req.url = OpenAIBaseURL(creds.BaseURL) + "/models";
  req.headers.push_back(gateway::bearerHeader(creds.Credential()));
  // One byte more than allowed, so an oversized catalog is noticed.
  req.maxBody = MaxCatalogBody + 1;
  req.maxErrorBody = 0;

  auto resp = gateway::send(reqCtx, req, client);
  if (!resp) return Fail(resp.error());
  if (gateway::isRedirect(resp->status)) return Fail(gateway::ErrRedirected);
  if (resp->status != 200) return Fail(Errorf("GET /v1/models: HTTP %d", resp->status));
  if (resp->truncated || resp->body.size() > MaxCatalogBody) return Fail(NewError("model catalog exceeds 4 MiB"));

  const Error invalid("invalid model catalog JSON");
  auto doc = json::Parse(resp->body);
  if (!doc) return Fail(invalid);
  const json::Object* top = doc->asObject();
  if (top == nullptr) return Fail(invalid);
  const json::Value* data = memberFold(*top, "data");
  if (data == nullptr || data->isNull()) return Fail(NewError("model catalog has no data array"));
  const json::Array* entries = data->asArray();
  if (entries == nullptr) return Fail(invalid);

  std::vector<catalogModel> models;
  for (const json::Value& e : *entries) {
    auto m = decodeModel(e);
    if (!m) return Fail(invalid);
    models.push_back(std::move(*m));
  }
  return models;
}

bool chatCapable(const catalogModel& m) {
  for (const std::string& e : m.Endpoints)
    if (e == kChatEndpoint) return true;
  if (!m.Capabilities) return false;
  auto caps = json::Parse(*m.Capabilities);
  if (!caps) return false;

  if (const json::Array* list = caps->asArray()) {
    bool chat = false;
    for (const json::Value& c : *list) {
      auto s = stringOrNull(c);
      if (!s) return false;  // one element of another type spoils the whole list
      if (*s == "chat") chat = true;
    }
    return chat;
  }
  if (const json::Object* obj = caps->asObject()) {
    bool chat = false;
    for (const auto& [key, value] : *obj) {
      if (!value.isNull() && !value.isBool()) return false;
      if (key == "chat") chat = value.asBool().value_or(false);
    }
    return chat;
  }
  return false;
}

catalogResult CatalogStatus(const Context& ctx, const credentials::Creds& creds, const Options& opts) {
  catalogResult out;
  for (std::string_view m : GatewayModels) out.Models.emplace_back(m);

  auto catalog = fetchCatalog(ctx, gateway::OptionalClient(opts.HTTPClient), creds);
  if (!catalog) {
    opts.warnings() << Format("warning: model catalog unavailable; using tavrin-select and tavrin-flash (%s)\n",
                              safeText(catalog.error().message(), creds.Credential()));
    return out;
  }
  std::set<std::string> seen = {"tavrin-select", "tavrin-flash", "tavrin-free", "free"};
  for (const catalogModel& m : *catalog) {
    const std::string id(text::TrimSpace(m.ID));
    if (id.empty()) continue;
    // IDs are printed, written into OpenCode's files and handed to the tool:
    // one holding control or invisible characters, the user's credential or
    // token-shaped text is no usable model ID, so it is never offered.
    if (gateway::redactCredentials(gateway::SanitizeText(id), creds.Credential()) != id) continue;
    const std::string norm = normalizeModelID(id);
    if (seen.contains(norm)) continue;
    if (!chatCapable(m)) continue;  // a later chat-capable twin may still come
    seen.insert(norm);
    out.Models.push_back(id);
  }
  out.Available = true;
  return out;
}

bool hasExactModelID(const json::Object& models, std::string_view id) { return models.contains(id); }

bool hasModelID(const json::Object& models, std::string_view id) {
  const std::string want = normalizeModelID(id);
  for (const auto& [key, value] : models)
    if (normalizeModelID(key) == want) return true;
  return false;
}

}  // namespace tavrin::launch
