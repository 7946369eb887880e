/*
 * Compares and derives service addresses: it reduces URLs to a canonical origin, tells whether two
 * base URLs mean the same gateway, finds the console for a session and checks verification links
 * against a console. NormalizeBaseURL and IsVerificationLinkFor both build on CanonicalOrigin.
 * SessionConsole picks a candidate, derived from the gateway if need be, and returns it only if
 * IsConsoleOrigin accepts it.
 */
#include "credentials/origin.hpp"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>

#include "base/text.hpp"
#include "base/url.hpp"
#include "credentials/constants.hpp"

namespace tavrin::credentials {
namespace {

// An empty string counts as all digits, which lets CanonicalOrigin strip a bare colon from the end
// of a host.
bool AllDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view TrimTrailingSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// The host of one of the built-in URLs, which all have the form
// "scheme://host[/path]".
constexpr std::string_view HostOf(std::string_view fixedURL) {
  // The "://" must be present, or the offset is computed from npos. When no path follows, the next
  // find returns npos and the whole rest is the host.
  fixedURL.remove_prefix(fixedURL.find("://") + 3);
  return fixedURL.substr(0, fixedURL.find('/'));
}
// ConsoleOriginFromGateway compares this with a lower-case host name without a port, so the
// constant must have that form to match.
constexpr std::string_view kDefaultGatewayHost = HostOf(DefaultGatewayBaseURL);
constexpr std::string_view kDefaultConsoleHost = HostOf(DefaultConsoleOrigin);

constexpr std::size_t kMaxVerificationLink = 2048;

}  // namespace

// A host containing a colon is an IPv6 address, which needs brackets to keep its colons apart from
// the port's: host ::1 with port 8080 is written [::1]:8080.
std::string Origin::String() const {
  bool colon = Host.find(':') != std::string::npos;
  if (!Port.empty()) {
    if (colon) return Scheme + "://[" + Host + "]:" + Port;
    return Scheme + "://" + Host + ":" + Port;
  }
  if (colon && !Host.starts_with("[")) return Scheme + "://[" + Host + "]";
  return Scheme + "://" + Host;
}

Result<Origin> CanonicalOrigin(std::string_view raw) {
  auto u = url::Parse(raw);
  if (!u) return Fail(u.error());
  if (u->Scheme.empty() || u->Host.empty()) return Fail(Error("not an absolute URL"));
  if (u->User) return Fail(Error("URL contains userinfo"));
  Origin o;
  o.Scheme = text::ToLower(u->Scheme);
  std::string_view host = u->Host;
  std::size_t colon = host.rfind(':');
  // In [::1] the last colon is followed by "1]", which is not all digits, so no port is taken;
  // [::1]:8080 yields port 8080.
  if (colon != std::string_view::npos && AllDigits(host.substr(colon + 1))) {
    o.Port = std::string(host.substr(colon + 1));
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  o.Host = text::ToLower(host);
  if (o.Host.ends_with('.')) o.Host.pop_back();
  // Default ports are dropped so that a URL naming one and a URL leaving it out get the same
  // origin.
  if ((o.Scheme == "http" && o.Port == "80") || (o.Scheme == "https" && o.Port == "443")) o.Port.clear();
  return o;
}

// Drops the query, the fragment, trailing slashes and one final "/v1", but keeps the letter case
// of the path: /Team/v1/ becomes /Team. Text without a canonical origin, such as a URL with
// userinfo, falls back to its trimmed form in lower case.
std::string NormalizeBaseURL(std::string_view baseURL) {
  std::string_view trimmed = text::TrimSpace(baseURL);
  if (trimmed.empty()) return "";
  if (auto origin = CanonicalOrigin(trimmed)) {
    auto u = url::Parse(trimmed);
    std::string_view path = TrimTrailingSlashes(u->Path);
    if (path.size() >= 3 && path.ends_with("/v1")) path.remove_suffix(3);
    return origin->String() + std::string(path);
  }
  return text::ToLower(TrimTrailingSlashes(trimmed));
}

bool SameBaseURL(std::string_view a, std::string_view b) { return NormalizeBaseURL(a) == NormalizeBaseURL(b); }

// Expects an address without brackets and resolves no names. Besides "localhost" it accepts any
// IPv4 address starting with 127, the IPv6 address ::1 and IPv4-mapped forms such as
// ::ffff:127.0.0.1.
bool IsLoopbackHost(std::string_view host) {
  if (text::AsciiEqualFold(host, "localhost")) return true;
  const std::string h(host);
  std::array<unsigned char, 16> addr{};
  if (inet_pton(AF_INET, h.c_str(), addr.data()) == 1) return addr[0] == 127;
  if (inet_pton(AF_INET6, h.c_str(), addr.data()) != 1) return false;
  static constexpr std::array<unsigned char, 16> kLoopback6 = {0, 0, 0, 0, 0, 0, 0, 0,
                                                               0, 0, 0, 0, 0, 0, 0, 1};
  if (addr == kLoopback6) return true;
  static constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(addr.data(), kMappedPrefix, sizeof kMappedPrefix) == 0 && addr[12] == 127;
}

bool SecureOrLoopback(std::string_view scheme, std::string_view host) {
  return scheme == "https" || (scheme == "http" && IsLoopbackHost(host));
}

bool SameOrLoopbackHosts(std::string_view a, std::string_view b) {
  return a == b || (IsLoopbackHost(a) && IsLoopbackHost(b));
}

bool IsConsoleOrigin(std::string_view text) {
  auto u = url::Parse(text);
  if (!u) return false;
  if (u->Scheme.empty() || u->Host.empty() || !u->Opaque.empty()) return false;
  if (u->User) return false;
  if (!SecureOrLoopback(u->Scheme, u->Hostname())) return false;
  if (!u->Path.empty() && u->Path != "/") return false;
  // A bare "?" or "#" would end up inside every link built on the origin.
  return u->RawQuery.empty() && !u->ForceQuery && u->Fragment.empty() && !u->HasFragment;
}

std::string ConsoleOriginFromGateway(std::string_view gatewayBaseURL) {
  auto parsed = url::Parse(gatewayBaseURL);
  if (!parsed || parsed->Host.empty()) return std::string();
  url::URL u = std::move(*parsed);

  std::string name = u.Hostname();
  if (!name.empty() && name.back() == '.') name.pop_back();
  name = text::ToLower(name);

  // Setting Host also discards any port, so the default gateway maps to the same console whatever
  // scheme or port was given. A gateway that matches neither case keeps its scheme, host and port.
  if (name == kDefaultGatewayHost) {
    u.Scheme = "https";
    u.Host = kDefaultConsoleHost;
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

// The session's own origin comes first, then the environment, then one derived from the gateway.
// Only the first non-empty candidate is checked: if it is refused, the result is empty and the
// later sources are not tried.
std::string SessionConsole(const Session* session, std::string_view baseURL, const EnvMap& env) {
  if (!session || session->Token.empty()) return {};
  std::string candidate = session->ConsoleOrigin;
  if (candidate.empty()) candidate = LookupEnv(&env, "TAVRIN_CONSOLE_URL");
  if (candidate.empty()) candidate = ConsoleOriginFromGateway(baseURL);
  return IsConsoleOrigin(candidate) ? candidate : std::string();
}

bool IsVerificationLinkFor(std::string_view link, std::string_view console) {
  if (link.size() > kMaxVerificationLink) return false;
  // A link that sanitizing would alter is refused, not repaired.
  if (text::SanitizeText(link) != link) return false;
  auto u = url::Parse(link);
  if (!u || u->Scheme.empty() || u->Host.empty() || u->User) return false;
  if (!SecureOrLoopback(u->Scheme, u->Hostname())) return false;
  auto linkOrigin = CanonicalOrigin(link);
  auto consoleOrigin = CanonicalOrigin(console);
  if (!linkOrigin || !consoleOrigin) return false;
  return SameOrLoopbackHosts(linkOrigin->Host, consoleOrigin->Host) && linkOrigin->Port == consoleOrigin->Port;
}

}  // namespace tavrin::credentials
