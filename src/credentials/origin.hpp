// Which origins the program trusts, in one place: the canonical forms of
// the URLs users type in many spellings (upper-case hosts, explicit default
// ports, trailing slashes, a trailing "/v1"), so that credentials are bound
// to the gateway and console that issued them; loopback hosts, the only
// ones plain http is allowed for; the console that belongs to a gateway or
// to a stored session; and the links a console may send the user to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/env.hpp"
#include "base/error.hpp"
#include "credentials/credentials.hpp"

namespace tavrin::credentials {

// Scheme, host and port of a URL in comparable form.
struct Origin {
  std::string Scheme;  // lower case
  std::string Host;    // lower case, no IPv6 brackets, one trailing "." dropped
  std::string Port;    // as written; empty when absent or the scheme's default

  // scheme "://" host [":" port], an IPv6 host in brackets.
  std::string String() const;
  bool operator==(const Origin&) const = default;
};

// The origin of an absolute URL. Fails when the URL does not parse, is not
// absolute (no scheme or no host) or carries user information.
Result<Origin> CanonicalOrigin(std::string_view url);

// The comparison form of a gateway base URL: origin plus the decoded path
// without trailing "/" and without one final "/v1"; query and fragment
// dropped. Text that is no clean absolute URL is trimmed, stripped of
// trailing "/" and lower-cased whole. Never fails.
std::string NormalizeBaseURL(std::string_view baseURL);

// True when both base URLs normalise to the same text.
bool SameBaseURL(std::string_view a, std::string_view b);

// True for "localhost" in any letter case and for address literals in
// 127.0.0.0/8, ::1 and IPv4-mapped 127.x addresses. `host` has no port and
// no brackets; names, bracketed literals and zoned literals are not loopback.
bool IsLoopbackHost(std::string_view host);

// The one rule for plain http: true for "https", and for "http" on a
// loopback `host`. `scheme` is compared as given (callers pass it lower-cased
// by the URL parser or by CanonicalOrigin).
bool SecureOrLoopback(std::string_view scheme, std::string_view host);

// True when two hosts name the same machine for a sign-in: equal, or both
// loopback (localhost and 127.0.0.1 serve the same development gateway).
bool SameOrLoopbackHosts(std::string_view a, std::string_view b);

// True when `text` is a bare origin: scheme "://" host [":" port] with at
// most one trailing "/", no user information, query or fragment, and
// SecureOrLoopback.
bool IsConsoleOrigin(std::string_view text);

// The console origin for `gatewayBaseURL`: the built-in console for the
// built-in gateway host, port 3000 for a local development gateway on
// localhost or 127.0.0.1 port 8080, else the gateway's own scheme and host.
// Path, query and fragment are dropped; user information is kept (callers
// check the result with IsConsoleOrigin). Empty when the text does not parse
// or has no host.
std::string ConsoleOriginFromGateway(std::string_view gatewayBaseURL);

// The console origin of `session`: its stored console_origin, else
// TAVRIN_CONSOLE_URL from `env`, else the console derived from
// `baseURL`. Empty when there is no session token or the candidate is not a
// console origin (a bad stored origin does not fall back).
std::string SessionConsole(const Session* session, std::string_view baseURL, const EnvMap& env);
inline std::string SessionConsole(const std::optional<Session>& session, std::string_view baseURL,
                                  const EnvMap& env) {
  return SessionConsole(session ? &*session : nullptr, baseURL, env);
}

// True when a server-supplied verification link is safe to show and open:
// at most 2048 bytes, free of control and invisible characters, absolute,
// SecureOrLoopback, no user information, and on the console's host (or both
// loopback) and port.
bool IsVerificationLinkFor(std::string_view link, std::string_view console);

}  // namespace tavrin::credentials
