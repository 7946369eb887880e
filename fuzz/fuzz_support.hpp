// Helpers shared by the fuzz targets: a broken property stops the run like
// a crash, with a line saying which one, so libFuzzer keeps the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <utf8proc.h>

namespace tavrin::fuzz {

// Prints the broken property and the text it was about (escaped), then
// aborts so that libFuzzer records the input as a crash.
[[noreturn]] inline void Fail(const char* property, std::string_view detail = {}) {
  std::fprintf(stderr, "\nproperty broken: %s\n", property);
  if (!detail.empty()) {
    std::string shown;
    for (unsigned char c : detail) {
      if (c >= 0x20 && c < 0x7f && c != '\\') {
        shown += static_cast<char>(c);
      } else {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        shown += buf;
      }
    }
    std::fprintf(stderr, "  about: %s\n", shown.c_str());
  }
  std::abort();
}

// Checks a property; on failure reports it with `detail`.
#define FUZZ_CHECK(cond, detail)                              \
  do {                                                        \
    if (!(cond)) ::tavrin::fuzz::Fail(#cond, (detail));       \
  } while (0)

// The fuzzer's bytes as text.
inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// `s` with every "@@" replaced by `secret`: lets the fuzzer place the
// credential anywhere in a server's answer, as a hostile server echoes it.
inline std::string PlaceSecret(std::string_view s, std::string_view secret) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s.substr(i, 2) == "@@") {
      out += secret;
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Well-formed UTF-8 by the standard's table (no overlong forms, surrogates
// or values past U+10FFFF), written apart from the program's own decoder so
// that the two check each other.
inline bool StrictUTF8(std::string_view s) {
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    const unsigned char b = byte(i);
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      n = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      const unsigned char c = byte(i + k);
      if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return false;
    }
    i += n + 1;
  }
  return true;
}

// The code points of well-formed UTF-8 text, through utf8proc.
template <class F>
void ForEachRune(std::string_view s, F&& f) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t r = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(p, left, &r);
    if (n <= 0) return;
    f(static_cast<char32_t>(r));
    p += n;
    left -= n;
  }
}

// True when `s` holds a control (Cc) or format (Cf) character, or a line or
// paragraph separator: none of them may reach a terminal from a server.
inline bool HasInvisible(std::string_view s) {
  bool found = false;
  ForEachRune(s, [&](char32_t r) {
    const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(r));
    if (cat == UTF8PROC_CATEGORY_CC || cat == UTF8PROC_CATEGORY_CF || cat == UTF8PROC_CATEGORY_ZL ||
        cat == UTF8PROC_CATEGORY_ZP)
      found = true;
  });
  return found;
}

}  // namespace tavrin::fuzz
