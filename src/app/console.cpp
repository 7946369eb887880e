/*
 * Decides which console origin may be used for a stored session. sessionConsole settles on one
 * candidate and validateConsoleOrigin accepts or rejects it. Plain http passes only when
 * isLoopbackHost recognises the host.
 */
#include "app/console.hpp"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <array>
#include <cstring>

#include "base/text.hpp"
#include "base/url.hpp"
#include "gateway/console.hpp"

namespace tavrin::app {

bool isLoopbackHost(std::string_view host) {
  if (text::AsciiEqualFold(host, "localhost")) return true;
  // inet_pton reads up to a terminating NUL, which a string_view does not promise.
  const std::string h(host);
  std::array<unsigned char, 16> addr{};
  if (inet_pton(AF_INET, h.c_str(), addr.data()) == 1) return addr[0] == 127;
  if (inet_pton(AF_INET6, h.c_str(), addr.data()) != 1) return false;
  static constexpr std::array<unsigned char, 16> kLoopback6 = {0, 0, 0, 0, 0, 0, 0, 0,
                                                               0, 0, 0, 0, 0, 0, 0, 1};
  if (addr == kLoopback6) return true;
  // An IPv4-mapped address is ten zero bytes, two 0xff bytes and the four IPv4 bytes, so the first
  // IPv4 byte sits at index 12.
  static constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(addr.data(), kMappedPrefix, sizeof kMappedPrefix) == 0 && addr[12] == 127;
}

bool validateConsoleOrigin(std::string_view text) {
  auto u = url::Parse(text);
  if (!u) return false;
  if (u->Scheme.empty() || u->Host.empty() || !u->Opaque.empty()) return false;
  if (u->User) return false;
  if (u->Scheme != "https" && !(u->Scheme == "http" && isLoopbackHost(u->Hostname()))) return false;
  if (!u->Path.empty() && u->Path != "/") return false;
  // A bare "?" or "#" would end up inside every link built on the origin.
  return u->RawQuery.empty() && !u->ForceQuery && u->Fragment.empty() && !u->HasFragment;
}

std::string sessionConsole(const credentials::Session* session, std::string_view baseURL,
                           const EnvMap* env) {
  if (!session || session->Token.empty()) return {};
  std::string candidate = session->ConsoleOrigin;
  if (candidate.empty()) candidate = LookupEnv(env, "TAVRIN_CONSOLE_URL");
  if (candidate.empty()) candidate = gateway::ConsoleOriginFromGateway(baseURL);
  // The check covers the candidate whatever its source, so a stored origin is not exempt.
  return validateConsoleOrigin(candidate) ? candidate : std::string();
}

}  // namespace tavrin::app
