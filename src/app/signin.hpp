// The small rules every sign-in and sign-out path shares: the gateway in
// effect, the best-effort revocation of a stored session and the keeping of
// a damaged credentials file.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>

#include "base/env.hpp"
#include "base/error.hpp"
#include "base/http.hpp"
#include "credentials/credentials.hpp"

namespace tavrin::app {

// Recognised by identity: LoginDevice returns it when its context ends (the
// user pressed Ctrl+C).
extern const Error ErrLoginCancelled;

// TAVRIN_BASE_URL of `env` exactly as written when
// non-empty, else the built-in gateway base URL.
std::string ResolveBaseURL(const EnvMap& env);

// A copy of `client` whose overall request limit is `timeout` when the client
// has none of its own; a client with its own limit is copied unchanged.
http::Client ClientWithTimeout(const http::Client& client, std::chrono::milliseconds timeout);

// Revokes the session behind `token` at `consoleOrigin` within `timeout`
// (10 seconds when zero or less). True when there was nothing to revoke or
// the console confirmed; false when the console is empty or anything failed.
bool RevokeStoredSession(std::string_view token, std::string_view consoleOrigin,
                         const http::Client& client, std::chrono::milliseconds timeout);

// Keeps the damaged credentials file `found` holds, if any, beside the file
// of `store` before a login replaces it, and notes where on `errw`. Fails
// when it cannot be kept; the login must then not replace the file.
Result<void> KeepDamagedCredentials(const credentials::Store& store, const credentials::Found& found,
                                    std::chrono::system_clock::time_point at, std::ostream& errw);

// The note printed when a replaced or signed-out session could not be revoked.
inline constexpr std::string_view notConfirmedRevokedNote =
    "note: the previous device session was not confirmed revoked by the server; the old session "
    "stays valid on the server until it expires or you revoke it in the console.";

}  // namespace tavrin::app
