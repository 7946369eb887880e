// Credentials as the development gateway sees them: the forms it accepts,
// the random values it hands out, and how a credential appears in its log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin::devgateway {

// Prefix of the API keys the gateway accepts ("live" keys).
inline constexpr std::string_view kLiveKeyPrefix = "tvk_live_";
// Prefix of the device-session access tokens it issues.
inline constexpr std::string_view kSessionTokenPrefix = "tvs_";
// The key printed at start-up for `tavrin login --key`. It is not a secret:
// the development gateway accepts every well-formed live key, this one only
// saves a newcomer from inventing one.
inline constexpr std::string_view kDemoKey = "tvk_live_DevGatewayDemoKey000000";

// True for the live prefix followed by 16 to 128 characters of
// [A-Za-z0-9_-] and nothing else.
bool IsWellFormedLiveKey(std::string_view key);

// True for the session prefix followed by 32 to 128 characters of
// [A-Za-z0-9_-] and nothing else: the form the client insists on.
bool IsSessionTokenForm(std::string_view token);

// `bytes` bytes from the kernel's CSPRNG as unpadded base64url text.
// Aborts the process when the kernel refuses: handing out predictable
// tokens would be worse than stopping.
std::string RandomBase64URL(std::size_t bytes);

// A fresh session token: the session prefix and 43 random characters.
std::string NewSessionToken();

// A fresh user code of the form "BCDF-GHJK", from an alphabet without
// vowels or look-alike characters.
std::string NewUserCode();

// A secret as it may appear in the log: empty stays empty, fewer than 16
// characters (code points) become "…", longer ones their first 4
// characters, "…" and their last 2. Shown characters that are not
// printable ASCII or valid UTF-8 letters become "?" so a hostile header
// cannot write terminal escapes into the log.
std::string RedactCredential(std::string_view secret);

}  // namespace tavrin::devgateway
