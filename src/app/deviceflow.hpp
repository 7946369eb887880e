// The device sign-in: checking the gateway and console addresses, asking the
// console for a device code, showing the link and code, polling until the
// user approves, and storing the granted session.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "app/command_env.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/env.hpp"
#include "base/error.hpp"
#include "credentials/credentials.hpp"
#include "gateway/device.hpp"

namespace tavrin::app {

// --- Storing the session -------------------------------------------------------

// Payload of the error for a token minted for another gateway. The message
// names both origins and never the token.
struct TokenOriginMismatchError {
  std::string token;        // the refused token, so the caller can revoke it
  std::string loginOrigin;  // the gateway the user signed in for
  std::string apiOrigin;    // the gateway named by api_base_url
  // The error's message: both origins, cleaned and capped.
  std::string Text() const;
};

// True when `token` is SessionTokenPrefix followed by 32 to 128 of
// A-Z a-z 0-9 _ - and nothing else.
bool ValidSessionToken(std::string_view token);

// The path between a gateway base URL's origin and its final "/v1", without
// trailing slashes ("/proxy" for ".../proxy/v1/"); empty when it does not
// parse.
std::string GatewayPath(std::string_view gatewayBaseURL);

// The origin to store for a session: api_base_url's canonical origin when it
// names the login gateway (or, both loopback, the gateway's own), the
// gateway's origin when api_base_url is empty. Fails when api_base_url is
// not an https (or loopback http) origin, when the gateway's origin cannot be
// worked out, and, with a TokenOriginMismatchError (its token still empty),
// when api_base_url names another gateway.
Result<std::string> StoredGatewayBase(std::string_view gatewayBaseURL, std::string_view apiBaseURL);

// The session a new sign-in displaced, for its revocation (both empty when
// there was none).
struct PreviousSession {
  std::string Token;
  std::string Console;
};

// Checks the console's token answer and saves it in `store` as the device
// session, dropping a stored API key and keeping unknown top-level keys.
// Returns the displaced session (its console found through `vars`). Refuses
// an empty or malformed token, a token type other than Bearer and what
// StoredGatewayBase refuses (a TokenOriginMismatchError then carries the
// refused token). Every check comes before the write, so a refusal leaves
// the file as it was. A credentials file that does not parse is kept first
// (KeepDamagedCredentials, its note on `notes`); one that is not a regular
// file or is too large is refused and left as it is.
Result<PreviousSession> SaveDeviceSession(const credentials::Store& store, std::string_view gatewayBaseURL,
                                          std::string_view consoleOrigin, std::string_view deviceLabel,
                                          const WallTime& signInTime, const gateway::TokenResponse& tok,
                                          const EnvMap& vars, std::ostream& notes);

// --- The device sign-in --------------------------------------------------------

// Signs in with the device flow at the gateway of env.vars and stores the
// session in env.credentials; then revokes the session it replaced. The link,
// the code and the replacement notice go to env.out, notes to env.err; the
// waits between polls are env.sleep's, the deadline env.now's. Returns
// ErrLoginCancelled when `ctx` ends, or the first refusal or failure of the
// flow.
Result<void> LoginDevice(CommandEnv& env, const Context& ctx = Context());

// Why `text` cannot be a gateway URL (it does not parse, is not absolute, or
// carries user information), as a phrase for the refusal; empty when it can.
std::string GatewayURLProblem(std::string_view text);

// scheme "://" host[:port] of `text`, sanitised and capped at 128 bytes, or
// nullopt when it has no scheme or host.
std::optional<std::string> OriginSummary(std::string_view text);

// The refusal for a derived console that is not https (or loopback http).
Error ConsoleNotHTTPSError(std::string_view console);

// The note shown instead of a link that failed validation, with its line feed.
std::string VerificationFallbackNote(std::string_view console);

// The label the console shows for this device: the sanitised host name (at
// most 53 characters) after "tavrin on ", or a generic label when there is
// no usable name.
std::string DeviceLabel(const std::function<Result<std::string>()>& hostname);

// The operating system's host name.
Result<std::string> SystemHostname();

#ifndef _WIN32
// The host name as `gethostnameFn` (gethostname's contract) gives it.
Result<std::string> HostnameFrom(const std::function<int(char*, std::size_t)>& gethostnameFn);
#endif

}  // namespace tavrin::app
