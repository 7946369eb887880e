// Which consoles the program trusts: loopback hosts, the shape of a console
// origin, and the console a stored device session belongs to.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/env.hpp"
#include "credentials/credentials.hpp"

namespace tavrin::app {

// True for "localhost" in any letter case and for address literals in
// 127.0.0.0/8, ::1 and IPv4-mapped 127.x addresses. `host` has no port and
// no brackets; names, bracketed literals and zoned literals are not loopback.
bool isLoopbackHost(std::string_view host);

// True when `text` is a bare origin: scheme "://" host [":" port] with at
// most one trailing "/", no user information, query or fragment, and https
// (or http on a loopback host).
bool validateConsoleOrigin(std::string_view text);

// The console origin of `session`: its stored console_origin, else
// TAVRIN_CONSOLE_URL (from `env` when given), else the console derived from
// `baseURL`. Empty when there is no session token or the candidate is not a
// valid console origin (a bad stored origin does not fall back).
std::string sessionConsole(const credentials::Session* session, std::string_view baseURL,
                           const EnvMap* env);
inline std::string sessionConsole(const std::optional<credentials::Session>& session, std::string_view baseURL,
                                  const EnvMap* env) {
  return sessionConsole(session ? &*session : nullptr, baseURL, env);
}

}  // namespace tavrin::app
