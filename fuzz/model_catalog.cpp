// The gateway's model catalog as the launchers decode it, answered by a
// real server on the loopback interface: any body gives either the list or
// one clean failure; the offered list always starts with the gateway's own
// models, holds no model twice and never a free one; a warning never shows
// the credential.
//
// Input: one byte choosing the status, then the body ("@@" stands for the
// credential).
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

World& world() {
  static World* w = new World();
  return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr int kStatuses[] = {200, 200, 200, 200, 200, 200, 404, 500, 301, 302, 401, 200};
  const int status = kStatuses[data[0] % (sizeof kStatuses / sizeof kStatuses[0])];
  const std::string body = fuzz::PlaceSecret(fuzz::AsText(data + 1, size - 1), kSecret);

  World& w = world();
  w.server.set(status, body);
  const Context ctx = Context().WithTimeout(std::chrono::seconds(10));

  auto models = launch::fetchCatalog(ctx, &w.client, w.creds);
  if (status != 200) FUZZ_CHECK(!models.has_value(), "a catalog taken from a non-200 answer");
  if (models) {
    for (const launch::catalogModel& m : *models) {
      (void)launch::chatCapable(m);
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
  launch::Options opts;
  opts.HTTPClient = w.client;
  opts.Stderr = &warnings;
  const launch::catalogResult offered = launch::CatalogStatus(ctx, w.creds, opts);
  FUZZ_CHECK(offered.Available == models.has_value(), warnings.str());
  FUZZ_CHECK(offered.Models.size() >= 2 && offered.Models[0] == "tavrin-select" &&
                 offered.Models[1] == "tavrin-flash",
             "the gateway's own models not first");
  std::set<std::string> seen;
  for (const std::string& m : offered.Models) {
    FUZZ_CHECK(!m.empty() && text::TrimSpace(m) == m, m);
    const std::string norm = launch::normalizeModelID(m);
    FUZZ_CHECK(seen.insert(norm).second, m);
    FUZZ_CHECK(norm != "free" && norm != "tavrin-free", m);
  }
  const std::string warned = warnings.str();
  FUZZ_CHECK(warned.find(kSecret) == std::string::npos, warned);
  if (!offered.Available) FUZZ_CHECK(!warned.empty() && warned.find('\n') == warned.size() - 1, warned);
  return 0;
}
