#include "secrets.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tavrin::devgateway {
namespace {

bool IsTokenChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool PrefixedForm(std::string_view text, std::string_view prefix,
                  std::size_t min, std::size_t max) {
  if (!text.starts_with(prefix)) return false;
  std::string_view rest = text.substr(prefix.size());
  if (rest.size() < min || rest.size() > max) return false;
  for (char c : rest) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

void RandomBytes(unsigned char* out, std::size_t n) {
  while (n > 0) {
    ssize_t got = getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::perror("tavrin-devgateway: getrandom");
      std::abort();
    }
    out += got;
    n -= static_cast<std::size_t>(got);
  }
}

// Splits UTF-8 text into code points, each kept as its bytes; a byte that
// does not start a valid sequence is one code point of its own.
std::vector<std::string_view> CodePoints(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    if (i + len > s.size()) len = 1;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
        len = 1;
        break;
      }
    }
    out.push_back(s.substr(i, len));
    i += len;
  }
  return out;
}

std::string Shown(std::string_view cp) {
  if (cp.size() == 1) {
    auto b = static_cast<unsigned char>(cp[0]);
    return (b >= 0x20 && b < 0x7F) ? std::string(cp) : std::string("?");
  }
  // Multi-byte sequences are kept only when they decode to something other
  // than a C1 control (U+0080..U+009F, encoded as C2 80..C2 9F).
  if (static_cast<unsigned char>(cp[0]) == 0xC2 &&
      static_cast<unsigned char>(cp[1]) < 0xA0) {
    return "?";
  }
  return std::string(cp);
}

}  // namespace

bool IsWellFormedLiveKey(std::string_view key) {
  return PrefixedForm(key, kLiveKeyPrefix, 16, 128);
}

bool IsSessionTokenForm(std::string_view token) {
  return PrefixedForm(token, kSessionTokenPrefix, 32, 128);
}

std::string RandomBase64URL(std::size_t bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::vector<unsigned char> raw(bytes);
  RandomBytes(raw.data(), raw.size());
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char b : raw) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(buffer >> bits) & 0x3F]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(buffer << (6 - bits)) & 0x3F]);
  return out;
}

std::string NewSessionToken() {
  return std::string(kSessionTokenPrefix) + RandomBase64URL(32);
}

std::string NewUserCode() {
  static constexpr std::string_view kAlphabet = "BCDFGHJKLMNPQRSTVWXZ";
  unsigned char raw[8];
  RandomBytes(raw, sizeof raw);
  std::string code;
  for (int i = 0; i < 8; ++i) {
    if (i == 4) code.push_back('-');
    // 256 is not a multiple of 20; the slight bias does not matter for a
    // code that lives fifteen minutes and is confirmed by a person.
    code.push_back(kAlphabet[raw[i] % kAlphabet.size()]);
  }
  return code;
}

std::string RedactCredential(std::string_view secret) {
  if (secret.empty()) return "";
  auto cps = CodePoints(secret);
  if (cps.size() < 16) return "…";
  std::string out;
  for (std::size_t i = 0; i < 4; ++i) out += Shown(cps[i]);
  out += "…";
  for (std::size_t i = cps.size() - 2; i < cps.size(); ++i) out += Shown(cps[i]);
  return out;
}

}  // namespace tavrin::devgateway
