// Server text on its way to a terminal: CleanServerText never lets a
// control, format or separator character through, never shows the secret
// it was given nor a token-shaped run, never exceeds its cap and always
// gives valid UTF-8; ErrSnippet likewise, and RedactKey hides the secret.
//
// Input: two bytes of cap, one byte of secret length, the secret, the text
// ("@@" in it stands for the secret).
#include "credentials/constants.hpp"
#include "fuzz_support.hpp"
#include "gateway/redact.hpp"

using namespace tavrin;

namespace {

bool TokenChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// True when `s` holds `prefix` followed by four or more token characters.
bool HasTokenShaped(std::string_view s, std::string_view prefix) {
  for (std::size_t at = s.find(prefix); at != std::string_view::npos; at = s.find(prefix, at + 1)) {
    std::size_t n = 0;
    for (std::size_t i = at + prefix.size(); i < s.size() && TokenChar(s[i]); ++i) ++n;
    if (n >= 4) return true;
  }
  return false;
}

// The secret cannot be kept out of the output when it is part of the
// marker that replaces it ("RED") or could be spelled across one ("]x"),
// nor when it is a broken piece of UTF-8 that a character of the output
// holds ("\xef\xbf" in U+FFFD).
bool SecretCheckable(std::string_view secret) {
  return !secret.empty() && fuzz::StrictUTF8(secret) && secret.find_first_of("[]") == std::string_view::npos &&
         gateway::RedactionMarker.find(secret) == std::string_view::npos;
}

void CheckClean(std::string_view out, std::string_view secret, int cap) {
  FUZZ_CHECK(out.size() <= static_cast<std::size_t>(cap < 0 ? 0 : cap), out);
  FUZZ_CHECK(fuzz::StrictUTF8(out), out);
  FUZZ_CHECK(!fuzz::HasInvisible(out), out);
  FUZZ_CHECK(!HasTokenShaped(out, credentials::SessionTokenPrefix), out);
  FUZZ_CHECK(!HasTokenShaped(out, credentials::ApiKeyPrefix), out);
  if (SecretCheckable(secret)) FUZZ_CHECK(out.find(secret) == std::string_view::npos, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const int cap = static_cast<int>(data[0] | (data[1] << 8)) - 16;  // a few negative caps too
  std::size_t secretLen = data[2];
  std::string_view rest = fuzz::AsText(data + 3, size - 3);
  secretLen = std::min(secretLen, rest.size());
  const std::string_view secret = rest.substr(0, secretLen);
  const std::string text = fuzz::PlaceSecret(rest.substr(secretLen), secret);

  CheckClean(gateway::CleanServerText(text, secret, cap), secret, cap);
  CheckClean(gateway::ErrSnippet(text, secret), secret, gateway::DescriptionCap);

  const std::string sanitized = gateway::SanitizeText(text);
  FUZZ_CHECK(fuzz::StrictUTF8(sanitized) && !fuzz::HasInvisible(sanitized), sanitized);
  FUZZ_CHECK(gateway::SanitizeText(sanitized) == sanitized, sanitized);

  const std::string capped = gateway::CapAtRuneStart(sanitized, cap);
  FUZZ_CHECK(sanitized.starts_with(capped) && fuzz::StrictUTF8(capped), capped);
  // The cut is as late as the cap allows: at most one character short.
  if (cap > 0 && sanitized.size() > static_cast<std::size_t>(cap))
    FUZZ_CHECK(capped.size() + 4 > static_cast<std::size_t>(cap), capped);

  const Error redacted = gateway::RedactKey(Error(text), secret);
  if (SecretCheckable(secret))
    FUZZ_CHECK(redacted.message().find(secret) == std::string::npos, redacted.message());
  return 0;
}
