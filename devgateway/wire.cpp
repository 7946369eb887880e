/*
 * Turns raw request text into values and values into text or JSON that can be sent or logged. Form
 * bodies are cut at their separators first and percent-decoded piece by piece afterwards, with one
 * bad escape rejecting the whole body. The escaping functions make a single pass over the bytes
 * and build a new string. No function keeps state between calls, so they can be used in any order
 * and from several threads.
 */
#include "wire.hpp"

#include <cstdio>

namespace tavrin::devgateway {
namespace {

// Zero is a valid digit, so callers must test for a negative result.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> FormDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // Both digits must be present: "%4" has size 2 and is refused at i = 0, while "%41" passes
      // and becomes "A".
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = HexValue(s[i + 1]);
      int lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

// "a=1&&a=2&b" gives a = "1" and b = "": empty pairs are skipped and a key without "=" gets an
// empty value.
std::optional<std::map<std::string, std::string>> ParseForm(std::string_view body) {
  std::map<std::string, std::string> fields;
  while (!body.empty()) {
    std::size_t amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    // Decoding after the split keeps an encoded "%26" or "%3D" as data instead of a separator.
    auto key = FormDecode(pair.substr(0, eq));
    auto value = FormDecode(eq == std::string_view::npos ? std::string_view{}
                                                          : pair.substr(eq + 1));
    if (!key || !value) return std::nullopt;
    // emplace leaves an existing key alone, which is what makes the first value win.
    fields.emplace(std::move(*key), std::move(*value));
  }
  return fields;
}

std::optional<std::string> BearerCredential(std::string_view header) {
  constexpr std::string_view kScheme = "bearer ";
  // The scheme includes its space, so at least one byte must follow "bearer "; a header of blanks
  // alone is refused further down.
  if (header.size() <= kScheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = header[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return std::nullopt;
  }
  std::string_view secret = header.substr(kScheme.size());
  while (!secret.empty() && (secret.front() == ' ' || secret.front() == '\t')) secret.remove_prefix(1);
  while (!secret.empty() && (secret.back() == ' ' || secret.back() == '\t')) secret.remove_suffix(1);
  if (secret.empty()) return std::nullopt;
  return std::string(secret);
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string LogSafe(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Without the cast, a signed char of 0x80 or above would be negative and print as more than
    // two digits.
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F) {
      // Backslash, "x", two digits and the terminating zero fill exactly five bytes.
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", b);
      out += buf;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

nlohmann::json GatewayError(std::string_view type, std::string_view code,
                            std::string_view message) {
  return {{"type", "error"},
          {"error", {{"type", type}, {"code", code}, {"message", message}}}};
}

nlohmann::json OAuthError(std::string_view code, std::string_view description) {
  return {{"error", code}, {"error_description", description}};
}

}  // namespace tavrin::devgateway
