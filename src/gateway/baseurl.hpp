// Gateway base URLs as the program shows and checks them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/url.hpp"
#include "credentials/resolve.hpp"

namespace tavrin::gateway {

// The URL when `text` holds "://", parses, and has a scheme, no opaque part
// and a non-empty host free of control, format and invisible characters
// (any scheme is accepted); nullopt otherwise.
std::optional<url::URL> ParseBaseURL(std::string_view text);

// The URL rebuilt from scheme, host and path alone (user information, query
// and fragment dropped; the path keeps its escaping); nullopt when
// ParseBaseURL refuses the text.
std::optional<std::string> StrippedBaseURL(std::string_view text);

// StrippedBaseURL sanitised and capped at 128 bytes, or InvalidBaseURLText.
std::string DisplayBaseURL(std::string_view text);

// The text DisplayBaseURL gives for a base URL it cannot show.
inline constexpr std::string_view InvalidBaseURLText = "(invalid base URL)";

// DisplayBaseURL, telling whether the URL could be shown.
credentials::ShownBaseURL ShowBaseURL(std::string_view text);

}  // namespace tavrin::gateway
