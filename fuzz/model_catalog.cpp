// The gateway's model catalog as the launchers decode it, answered by a
// real server on the loopback interface: any body gives either the list or
// one clean failure; the offered list always starts with the gateway's own
// models, holds no model twice and never a free one; a warning never shows
// the credential.
//
// Input: one byte choosing the status, then the body ("@@" stands for the
// credential). The decoder that reads the catalog as it arrives is checked
// against a reading of the whole document, for pieces of any size.
#include <set>
#include <sstream>

#include "base/text.hpp"
#include "fuzz_support.hpp"
#include "gateway/client.hpp"
#include "launch/catalog.hpp"
#include "launch/commands.hpp"
#include "loopback_server.hpp"

using namespace tavrin;

namespace {

constexpr std::string_view kSecret = "tvk_live_FuzzSecretKey0123456789";

struct World {
  fuzz::LoopbackServer server;
  http::Client client = gateway::NewHTTPClient();
  credentials::Creds creds;
  World() {
    creds.APIKey = std::string(kSecret);
    creds.BaseURL = "http://127.0.0.1:" + std::to_string(server.port()) + "/v1";
  }
};

World& SharedWorld() {
  static World* w = new World();
  return *w;
}

// The catalog as a reader of the whole document sees it: parsed in one go,
// "data" found by exact key or else the last key in byte order equal to it
// regardless of case, each entry checked member by member.
std::string WholeDocumentVerdict(std::string_view body) {
  const std::string invalid = "invalid model catalog JSON";
  auto fold = [](const json::Object& obj, std::string_view name) -> const json::Value* {
    if (auto it = obj.find(name); it != obj.end()) return &it->second;
    const json::Value* found = nullptr;
    for (const auto& [key, value] : obj)
      if (text::EqualFold(key, name)) found = &value;
    return found;
  };
  auto doc = json::Parse(body);
  if (!doc || !doc->isObject()) return invalid;
  const json::Value* data = fold(*doc->asObject(), "data");
  if (!data || data->isNull()) return "model catalog has no data array";
  if (!data->isArray()) return invalid;
  std::string out;
  for (const json::Value& e : *data->asArray()) {
    if (e.isNull()) {
      out += "||-;";
      continue;
    }
    if (!e.isObject()) return invalid;
    std::string id, eps, caps = "-";
    if (const json::Value* v = fold(*e.asObject(), "id")) {
      if (!v->isNull() && !v->isString()) return invalid;
      id = v->stringOr("");
    }
    if (const json::Value* v = fold(*e.asObject(), "endpoints"); v && !v->isNull()) {
      if (!v->isArray()) return invalid;
      for (const json::Value& x : *v->asArray()) {
        if (!x.isNull() && !x.isString()) return invalid;
        eps += x.stringOr("") + ",";
      }
    }
    if (const json::Value* v = fold(*e.asObject(), "capabilities")) {
      auto text = json::Encode(*v);
      if (!text) return invalid;
      caps = *text;
    }
    out += id + "|" + eps + "|" + caps + ";";
  }
  return out;
}

std::string StreamedVerdict(std::string_view body, std::size_t piece) {
  launch::CatalogDecoder d;
  for (std::size_t at = 0; at < body.size(); at += piece) d.feed(body.substr(at, piece));
  auto models = d.finish();
  if (!models) return models.error().message();
  std::string out;
  for (const launch::CatalogModel& m : *models) {
    out += m.ID + "|";
    for (const std::string& e : m.Endpoints) out += e + ",";
    out += "|" + m.Capabilities.value_or("-") + ";";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr int kStatuses[] = {200, 200, 200, 200, 200, 200, 404, 500, 301, 302, 401, 200};
  const int status = kStatuses[data[0] % (sizeof kStatuses / sizeof kStatuses[0])];
  const std::string body = fuzz::PlaceSecret(fuzz::AsText(data + 1, size - 1), kSecret);

  // Decoded as it arrives, in pieces of any size, the catalog reads exactly
  // as the whole document does.
  const std::string whole = WholeDocumentVerdict(body);
  FUZZ_CHECK(StreamedVerdict(body, body.size() + 1) == whole, whole);
  FUZZ_CHECK(StreamedVerdict(body, 1 + data[0] % 7) == whole, whole);

  World& w = SharedWorld();
  w.server.set(status, body);
  const Context ctx = Context().WithTimeout(std::chrono::seconds(10));

  auto models = launch::FetchCatalog(ctx, w.client, w.creds);
  if (status != 200) FUZZ_CHECK(!models.has_value(), "a catalog taken from a non-200 answer");
  if (models) {
    for (const launch::CatalogModel& m : *models) {
      (void)launch::ChatCapable(m);
      if (m.Capabilities) {
        auto caps = json::Parse(*m.Capabilities);
        FUZZ_CHECK(caps.has_value(), *m.Capabilities);
      }
    }
  } else {
    // The server always answers, so every failure is one of the catalog's
    // own, never a transport error.
    const std::string msg = models.error().message();
    const bool known = models.error().is(gateway::ErrRedirected) || msg == "invalid model catalog JSON" ||
                       msg == "model catalog has no data array" || msg == "model catalog exceeds 4 MiB" ||
                       msg == "GET /v1/models: HTTP " + std::to_string(status);
    FUZZ_CHECK(known, msg);
  }

  std::ostringstream warnings;
  const launch::CatalogResult offered = launch::CatalogStatus(ctx, w.creds, w.client, warnings);
  FUZZ_CHECK(offered.Available == models.has_value(), warnings.str());
  FUZZ_CHECK(offered.Models.size() >= 2 && offered.Models[0] == "tavrin-select" &&
                 offered.Models[1] == "tavrin-flash",
             "the gateway's own models not first");
  std::set<std::string> seen;
  for (const std::string& m : offered.Models) {
    FUZZ_CHECK(!m.empty() && text::TrimSpace(m) == m, m);
    const std::string norm = launch::NormalizeModelID(m);
    FUZZ_CHECK(seen.insert(norm).second, m);
    FUZZ_CHECK(norm != "free" && norm != "tavrin-free", m);
  }
  const std::string warned = warnings.str();
  FUZZ_CHECK(warned.find(kSecret) == std::string::npos, warned);
  if (!offered.Available) FUZZ_CHECK(!warned.empty() && warned.find('\n') == warned.size() - 1, warned);
  return 0;
}
