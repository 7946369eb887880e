// Text that comes back from a server (or from the user) before it reaches a
// terminal: invisible and control characters removed, secrets and
// token-shaped text replaced by "[REDACTED]", lengths capped without
// splitting a character. None of these fail; all are thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/text.hpp"

namespace tavrin::gateway {

// What a secret or a token-shaped text is replaced by.
inline constexpr std::string_view RedactionMarker = "[REDACTED]";

// A character of a token's body after its prefix: A-Z a-z 0-9 _ -. What
// redaction takes for token-shaped and what a stored session token may hold.
constexpr bool IsTokenChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Caps used for server text inside this package.
inline constexpr int ErrorCodeCap = 64;
inline constexpr int DescriptionCap = 512;
inline constexpr int DisplayBaseURLCap = 128;

// `text` decoded as UTF-8 (invalid bytes become U+FFFD) without control (Cc)
// and format (Cf) characters, U+2028, U+2029 and anything not printable
// (letters, marks, numbers, punctuation, symbols and the ASCII space are
// kept). Always valid UTF-8. It lives in base so that layers below the
// gateway clean local text with the same rule.
using text::SanitizeText;

// SanitizeText, then CapAtRuneStart with `cap` bytes.
std::string SanitizeTextCapped(std::string_view text, int cap);

// The longest prefix of at most `cap` bytes that does not cut a UTF-8
// character; empty for a cap below 1. No marker is added.
std::string CapAtRuneStart(std::string_view text, int cap);

// `text` with every occurrence of `secret` (when non-empty), then every
// session-token-shaped and API-key-shaped run, replaced by "[REDACTED]".
// A prefix is token-shaped when 4 or more of A-Z a-z 0-9 _ - follow it.
std::string RedactCredentials(std::string_view text, std::string_view secret);

// Sanitised, redacted (with the sanitised secret) and capped at `cap` bytes;
// redaction comes before the cut, so a secret is never half shown.
std::string CleanServerText(std::string_view text, std::string_view secret, int cap);

// A new error whose text is `err`'s with every occurrence of `secret`
// replaced by "[REDACTED]"; `err` is not reachable through it. With an empty
// secret, `err` itself.
Error RedactKey(const Error& err, std::string_view secret);

// A decoder's complaint about a server's body, fit for an error message:
// its text passed through CleanServerText with `secret` and DescriptionCap,
// since a decoder quotes what it choked on (a number of a million digits, a
// control character). `err` stays reachable through it.
Error DecodeError(const Error& err, std::string_view secret);

// The first 8192 bytes of an error body, trimmed of white space and passed
// through CleanServerText with `secret` and a cap of 512.
std::string ErrSnippet(std::string_view body, std::string_view secret);

}  // namespace tavrin::gateway
