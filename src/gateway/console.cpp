/*
 * Derives a console origin from a gateway URL: it parses the text, compares the host name in a
 * normal form, swaps the host where a special case applies and renders what is left without path,
 * query or fragment.
 */
#include "gateway/console.hpp"

#include "base/text.hpp"
#include "base/url.hpp"
#include "credentials/constants.hpp"

namespace tavrin::gateway {
namespace {

std::string hostOf(std::string_view fixedURL) {
  auto parsed = url::Parse(fixedURL);
  return parsed ? parsed->Host : std::string();
}

}  // namespace

std::string ConsoleOriginFromGateway(std::string_view gatewayBaseURL) {
  auto parsed = url::Parse(gatewayBaseURL);
  if (!parsed || parsed->Host.empty()) return std::string();
  url::URL u = std::move(*parsed);

  std::string name = u.Hostname();
  // A trailing dot and upper case do not change which host is meant, so both go before the
  // comparisons: "LOCALHOST.:8080" is compared as "localhost" and becomes "localhost:3000".
  if (!name.empty() && name.back() == '.') name.pop_back();
  name = text::ToLower(name);

  static const std::string defaultGatewayHost = hostOf(credentials::DefaultGatewayBaseURL);
  static const std::string defaultConsoleHost = hostOf(credentials::DefaultConsoleOrigin);
  if (name == defaultGatewayHost) {
    u.Scheme = "https";
    u.Host = defaultConsoleHost;
  } else if (u.Port() == "8080" && (name == "localhost" || name == "127.0.0.1")) {
    // The local development gateway serves on 8080 and its console on 3000.
    u.Host = name + ":3000";
  }
  u.Path.clear();
  u.RawPath.clear();
  u.RawQuery.clear();
  u.ForceQuery = false;
  u.Fragment.clear();
  u.RawFragment.clear();
  u.HasFragment = false;

  std::string out = u.String();
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace tavrin::gateway
