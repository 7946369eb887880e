// The device sign-in: checking the gateway and console addresses, asking the
// console for a device code, showing the link and code, polling until the
// user approves, and storing the granted session. Also the small rules every
// sign-in and sign-out path shares: environment lookups, the gateway in
// effect, and the best-effort revocation of a stored session.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/env.hpp"
#include "base/error.hpp"
#include "base/os.hpp"
#include "base/http.hpp"
#include "credentials/credentials.hpp"
#include "gateway/device.hpp"

namespace tavrin::app {

// Recognised by identity: "login cancelled". LoginDevice returns it when its
// context ends (the user pressed Ctrl+C).
extern const Error errLoginCancelled;

// --- Environment, gateway and revocation -------------------------------------

// TAVRIN_BASE_URL (through LookupEnv) exactly as written when non-empty, else
// the built-in gateway base URL.
std::string resolveBaseURL(const EnvMap* env);

// A copy of `client` whose overall request limit is `timeout` when the client
// has none of its own; a client with its own limit is copied unchanged.
http::Client clientWithTimeout(const http::Client& client, std::chrono::milliseconds timeout);

// Revokes the session behind `token` at `consoleOrigin` within `timeout`
// (10 seconds when zero or less). True when there was nothing to revoke or
// the console confirmed; false when the console is empty or anything failed.
// A null client means a fresh one with the gateway's redirect policy.
bool revokeStoredSession(std::string_view token, std::string_view consoleOrigin,
                         const http::Client* client, std::chrono::milliseconds timeout);

// Keeps the damaged credentials file `found` holds, if any, beside the file
// before a login replaces it, and says where on `errw`: "note: the damaged
// credentials file was kept as PATH". Fails with KeepDamaged's error, and
// the login must then not replace the file.
Result<void> keepDamagedCredentials(const credentials::Found& found, std::chrono::system_clock::time_point at,
                                    std::ostream& errw);

// The note printed when a replaced or signed-out session could not be revoked.
inline constexpr std::string_view notConfirmedRevokedNote =
    "note: the previous device session was not confirmed revoked by the server; the old session "
    "stays valid on the server until it expires or you revoke it in the console.";

// --- Clock ---------------------------------------------------------------------

// A point in time together with the UTC offset it is shown in, so a stored
// expiry keeps the zone of the sign-in.
struct WallTime {
  std::chrono::system_clock::time_point At;
  std::chrono::seconds Offset{0};  // east of UTC
};

// The system clock in the local zone.
WallTime systemNow();

// RFC 3339 text with seconds ("2024-05-01T10:00:00Z", "...+02:00"). Times
// beyond year 9999 are shown as the last second of 9999.
std::string formatRFC3339(const WallTime& t);

// --- Storing the session -------------------------------------------------------

// Payload of the error for a token minted for another gateway. The message
// names both origins and never the token.
struct tokenOriginMismatchError {
  std::string token;        // the refused token, so the caller can revoke it
  std::string loginOrigin;  // the gateway the user signed in for
  std::string apiOrigin;    // the gateway named by api_base_url
  // "the device server's api_base_url %s does not match the login gateway %s;
  // refusing to store the session".
  std::string Text() const;
};

// True when `token` is SessionTokenPrefix followed by 32 to 128 of
// A-Z a-z 0-9 _ - and nothing else.
bool validSessionToken(std::string_view token);

// The path between a gateway base URL's origin and its final "/v1", without
// trailing slashes ("/proxy" for ".../proxy/v1/"); empty when it does not
// parse.
std::string gatewayPath(std::string_view gatewayBaseURL);

// The origin to store for a session: api_base_url's canonical origin when it
// names the login gateway (or, both loopback, the gateway's own), the
// gateway's origin when api_base_url is empty. Fails with "the device server
// returned an unusable api_base_url; sign-in failed", "cannot determine the
// login gateway origin; sign-in failed", or a tokenOriginMismatchError.
Result<std::string> storedGatewayBase(std::string_view gatewayBaseURL, std::string_view apiBaseURL);

// The session a new sign-in displaced, for its revocation (both empty when
// there was none).
struct PreviousSession {
  std::string Token;
  std::string Console;
};

// Checks the console's token answer and saves it as the device session,
// dropping a stored API key and keeping unknown top-level keys. Returns the
// displaced session. Every check comes before the write, so a refusal leaves
// the file as it was; a tokenOriginMismatchError carries the refused token.
// A credentials file that does not parse is kept first (keepDamagedCredentials,
// its note on `notes`, default the process stderr); one that is not a
// regular file or is too large is refused and left as it is.
Result<PreviousSession> saveDeviceSession(std::string_view gatewayBaseURL,
                                          std::string_view consoleOrigin,
                                          std::string_view deviceLabel, const WallTime& signInTime,
                                          const gateway::TokenResponse& tok, const EnvMap* env,
                                          std::ostream* notes = nullptr);

// --- The device sign-in --------------------------------------------------------

// Every field is optional; an empty one takes the process default.
struct DeviceLoginOptions {
  // Ends the sign-in when cancelled; default: never ends.
  std::optional<tavrin::Context> Context;
  std::string BaseURL;  // default resolveBaseURL(Env)
  std::optional<EnvMap> Env;
  std::optional<http::Client> HTTPClient;  // default NewHTTPClient()
  std::ostream* Stdout = nullptr;          // the link, the code, the replacement notice
  std::ostream* Stderr = nullptr;          // notes
  std::function<Result<std::string>()> Hostname;
  std::function<WallTime()> Now;
  // Default: waits for the duration or until Context ends.
  std::function<void(std::chrono::milliseconds)> Sleep;
  std::function<Result<void>(const std::string& url)> OpenBrowser;  // default openBrowser
  std::chrono::milliseconds RevokeTimeout{0};
};

// Signs in with the device flow and stores the session; then revokes the
// session it replaced. Returns errLoginCancelled when Context ends, or the
// first refusal or failure of the flow.
Result<void> LoginDevice(DeviceLoginOptions opts);

// What is wrong with a gateway URL ("it could not be parsed", "it is not an
// absolute URL (a scheme and host are required)", "it carries account
// credentials"), or "" when nothing is.
std::string gatewayURLProblem(std::string_view text);

// scheme "://" host[:port] of `text`, sanitised and capped at 128 bytes, or
// nullopt when it has no scheme or host.
std::optional<std::string> originSummary(std::string_view text);

// The refusal for a derived console that is not https (or loopback http).
Error consoleNotHTTPSError(std::string_view console);

// True when a server-supplied verification link is safe to show and open:
// short, clean, https (or loopback http), no user information, and on the
// console's host and port.
bool validateVerificationURI(std::string_view link, std::string_view console);

// The note shown instead of a link that failed validation, with its line feed.
std::string verificationFallbackNote(std::string_view console);

// "tavrin on " and the sanitised host name (at most 53 characters), or
// "tavrin on this device" when there is no usable name.
std::string deviceLabel(const std::function<Result<std::string>()>& hostname);

// The operating system's host name.
Result<std::string> systemHostname();

#ifndef _WIN32
// The host name as `gethostnameFn` (gethostname's contract) gives it.
Result<std::string> hostnameFrom(const std::function<int(char*, std::size_t)>& gethostnameFn);
#endif

// False in an SSH session (SSH_CONNECTION or SSH_TTY set in the process
// environment), where a browser would open on another machine.
bool shouldOpenBrowser();

// One way of opening a URL: a program and its fixed arguments; the URL comes
// last.
struct BrowserOpener {
  std::string Program;
  std::vector<std::string> Args;
  bool operator==(const BrowserOpener&) const = default;
};

// The openers to try, in order, on system `os`: the command in BROWSER when
// the user set one, then the system's own, reading the variables through
// `lookup`.
std::vector<BrowserOpener> browserOpenersFor(OS os, const std::function<std::string(std::string_view)>& lookup);

// Opens `url` with the first opener found on PATH that starts and does not
// fail within `wait`; one still running then has handed the URL on. Fails
// with "no browser opener succeeded".
Result<void> openBrowser(const std::string& url, std::chrono::milliseconds wait);

}  // namespace tavrin::app
