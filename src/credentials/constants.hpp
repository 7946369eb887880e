// Fixed values shared across the program: the secret prefixes and the
// built-in service addresses.
#pragma once

#include <string_view>

namespace tavrin::credentials {

// First characters of a device-session access token.
inline constexpr std::string_view SessionTokenPrefix = "tvs_";
// First characters of every API key.
inline constexpr std::string_view ApiKeyPrefix = "tvk_";
// First characters of the API keys `login` accepts.
inline constexpr std::string_view LiveApiKeyPrefix = "tvk_live_";

inline constexpr std::string_view DefaultGatewayBaseURL = "https://api.tavrinhq.com/v1";
inline constexpr std::string_view DefaultConsoleOrigin = "https://console.tavrinhq.com";
inline constexpr std::string_view DefaultDocsOrigin = "https://docs.tavrinhq.com";

}  // namespace tavrin::credentials
