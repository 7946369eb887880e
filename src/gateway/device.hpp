// The console's device-authorization requests (RFC 8628): ask for a device
// code, poll once for the token, revoke a session. The polling loop and the
// storing of the session belong to the login flow.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/http.hpp"

namespace tavrin::gateway {

// The client id every device request names.
inline constexpr std::string_view DeviceClientID = "tavrinhq-cli";
inline constexpr std::string_view DeviceGrantType = "urn:ietf:params:oauth:grant-type:device_code";

// Answer to a device request. Missing members are empty or zero.
struct DeviceAuth {
  std::string DeviceCode;               // "device_code"
  std::string UserCode;                 // "user_code"
  std::string VerificationURI;          // "verification_uri"
  std::string VerificationURIComplete;  // "verification_uri_complete"
  std::int64_t ExpiresIn = 0;           // "expires_in", seconds
  std::int64_t Interval = 0;            // "interval", seconds
};

// Answer to a granted token poll. Missing members are empty or zero.
struct TokenResponse {
  std::string AccessToken;  // "access_token"
  std::string TokenType;    // "token_type"
  std::int64_t ExpiresIn = 0;
  std::string Scope;       // "scope"
  std::string SessionID;   // "session_id"
  std::string APIBaseURL;  // "api_base_url"
};

// An OAuth error answer ("authorization_pending", "slow_down", ...), as the
// payload of the returned Error (err.as<PollError>()). Code and Description
// are already cleaned.
struct PollError {
  std::string Code;
  std::string Description;
  int StatusCode = 0;
  // The message: the code, with the description when there is one.
  std::string Text() const;
};

// A non-200 answer without an OAuth error body, as an Error payload.
struct DeviceStatusError {
  int StatusCode = 0;
  std::string Snippet;  // cleaned, trimmed body text
  // The message: the status, with the snippet when there is one.
  std::string Text() const;
};

// Form fields in the order given; the body is form-encoded with the keys in
// ascending byte order.
using FormFields = std::vector<std::pair<std::string, std::string>>;

// Asks the console at `consoleBase` for a device code and user code.
// Fails with the PostDeviceForm errors, or when the codes are missing or the
// user code is unusable (see ValidUserCode).
Result<DeviceAuth> RequestDevice(const Context& ctx, std::string_view consoleBase,
                                 std::string_view deviceLabel,
                                 const http::Client& client);

// Polls the token endpoint once. A pending, slowed-down, denied or expired
// authorization comes back as an error with a PollError payload.
Result<TokenResponse> PollToken(const Context& ctx, std::string_view consoleBase,
                                std::string_view deviceCode,
                                const http::Client& client);

// Revokes the session behind `token`. Only a 200 counts as success; other
// statuses fail naming the status, a 3xx with ErrRedirected.
// Transport errors have the token redacted.
Result<void> RevokeSession(const Context& ctx, std::string_view consoleBase,
                           std::string_view token, const http::Client& client);

// Posts `form` to consoleBase + path and hands a 200 body (at most 1 MiB) to
// `decode`, whose failure is wrapped as an unreadable device answer. Other
// answers fail with ErrRedirected, a PollError or a DeviceStatusError.
Result<void> PostDeviceForm(const Context& ctx, std::string_view consoleBase,
                            std::string_view path, const FormFields& form,
                            const http::Client& client,
                            const std::function<Result<void>(std::string_view body)>& decode);

// True when `code` is 1 to 64 bytes of valid UTF-8 that SanitizeText leaves
// unchanged, holding no space, tab, CR or LF and no white space at its ends.
bool ValidUserCode(std::string_view code);

}  // namespace tavrin::gateway
