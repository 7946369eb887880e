// The gateway's live model list as OpenCode is offered it, and the two
// base-URL forms the launchers hand to tools.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/http.hpp"
#include "base/json.hpp"
#include "credentials/credentials.hpp"

namespace tavrin::launch {

// The gateway's own models, always offered first; also the fallback list.
inline constexpr std::string_view GatewayModels[] = {"tavrin-select", "tavrin-flash"};

// Largest catalog body accepted.
inline constexpr std::size_t MaxCatalogBody = 4 * 1024 * 1024;

// The base URL without trailing slashes and without one final "/v1" (exact
// case), as Claude Code expects it.
std::string AnthropicBaseURL(std::string_view baseURL);

// AnthropicBaseURL followed by "/v1", as OpenAI-compatible clients expect it.
std::string OpenAIBaseURL(std::string_view baseURL);

// One entry of the catalog.
struct CatalogModel {
  std::string ID;
  std::vector<std::string> Endpoints;
  // The "capabilities" member as raw JSON text; nullopt when absent.
  std::optional<std::string> Capabilities;
};

// Reads a model catalog piece by piece as it arrives and keeps only what a
// model entry needs, so a catalog is never held whole, as text or as a
// tree. It judges the text exactly as parsing it whole would, but keeps its
// verdict until `finish`, so a caller can rule on the size first.
class CatalogDecoder {
 public:
  CatalogDecoder();
  ~CatalogDecoder();
  CatalogDecoder(const CatalogDecoder&) = delete;
  CatalogDecoder& operator=(const CatalogDecoder&) = delete;

  void feed(std::string_view bytes);
  // The entries of the catalog's "data" array; fails when the text is not
  // JSON or has no such array.
  Result<std::vector<CatalogModel>> finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// GET <OpenAIBaseURL>/models with the credential (15 s, body capped at
// 4 MiB). Fails on transport, with ErrRedirected on a redirect, on any
// status but 200, on a body over the cap (before any verdict on its JSON),
// or on a body that is not a catalog.
Result<std::vector<CatalogModel>> FetchCatalog(const Context& ctx, const http::Client& client,
                                               const credentials::Creds& creds);

// True when the model serves chat completions: by endpoint, by a list of
// capability names holding "chat", or by an all-boolean object with chat true.
bool ChatCapable(const CatalogModel& m);

// The models to offer and whether the live catalog answered.
struct CatalogResult {
  std::vector<std::string> Models;
  bool Available = false;
};

// The gateway models followed by the catalog's chat models (deduplicated by
// normalised ID, free models left out), fetched through `client`. Never
// fails: on any failure it writes one warning (credential masked) to `warn`
// and returns the gateway models alone.
CatalogResult CatalogStatus(const Context& ctx, const credentials::Creds& creds, const http::Client& client,
                            std::ostream& warn);

// True when `id` is exactly one of the keys of `models`.
bool HasExactModelID(const json::Object& models, std::string_view id);

// True when some key of `models` has the same normalised form as `id`.
bool HasModelID(const json::Object& models, std::string_view id);

}  // namespace tavrin::launch
