/*
 * Makes text from servers and transports fit for messages by removing unwanted characters,
 * credentials and excess length. CleanServerText joins these steps, and ErrSnippet and DecodeError
 * build on it, while RedactKey only replaces the known secret in an error's message.
 */
#include "gateway/redact.hpp"

#include "base/text.hpp"
#include "credentials/constants.hpp"
#include "gateway/client.hpp"

namespace tavrin::gateway {
namespace {

// Replaces every `prefix` followed by at least 4 token characters, taking
// the longest run, scanning from the left (what the pattern
// prefix[A-Za-z0-9_-]{4,} does under leftmost-first matching).
std::string RedactTokenShaped(std::string_view text, std::string_view prefix) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.substr(i, prefix.size()) == prefix) {
      std::size_t end = i + prefix.size();
      while (end < text.size() && IsTokenChar(text[end])) ++end;
      if (end - i - prefix.size() >= 4) {
        out += RedactionMarker;
        i = end;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

std::string ReplaceAll(std::string_view text, std::string_view what, std::string_view with) {
  // An empty `what` would match at `pos` again and again without moving on, so the loop below must
  // not see it.
  if (what.empty()) return std::string(text);
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(what, pos)) != std::string_view::npos;
       pos = hit + what.size()) {
    out += text.substr(pos, hit - pos);
    out += with;
  }
  out += text.substr(pos);
  return out;
}

}  // namespace

std::string CapAtRuneStart(std::string_view text, int cap) {
  if (cap < 1) return std::string();
  const auto limit = static_cast<std::size_t>(cap);
  if (text.size() <= limit) return std::string(text);
  std::size_t cut = limit;
  // Steps back over UTF-8 continuation bytes, at most three in one character, so the cut never
  // splits a valid one. With cap 4, "abc" plus a three-byte character has a continuation byte at 4
  // and a lead byte at 3, giving "abc".
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80;
       ++back)
    --cut;
  return std::string(text.substr(0, cut));
}

std::string SanitizeTextCapped(std::string_view text, int cap) {
  return CapAtRuneStart(SanitizeText(text), cap);
}

std::string RedactCredentials(std::string_view text, std::string_view secret) {
  std::string out = ReplaceAll(text, secret, RedactionMarker);
  out = RedactTokenShaped(out, credentials::SessionTokenPrefix);
  return RedactTokenShaped(out, credentials::ApiKeyPrefix);
}

std::string CleanServerText(std::string_view text, std::string_view secret, int cap) {
  // The secret is sanitised like the text so that the two still match, even when invisible
  // characters were mixed into the text to split it. The cap comes last, so a secret lying across
  // it is replaced whole instead of leaving its first part.
  const std::string cleanSecret = SanitizeText(secret);
  return CapAtRuneStart(RedactCredentials(SanitizeText(text), cleanSecret), cap);
}

Error RedactKey(const Error& err, std::string_view secret) {
  if (secret.empty()) return err;
  return Error(ReplaceAll(err.message(), secret, RedactionMarker));
}

Error DecodeError(const Error& err, std::string_view secret) {
  return Error(CleanServerText(err.message(), secret, DescriptionCap), {err});
}

std::string ErrSnippet(std::string_view body, std::string_view secret) {
  return CleanServerText(text::TrimSpace(body.substr(0, MaxErrorBody)), secret,
                         DescriptionCap);
}

}  // namespace tavrin::gateway
