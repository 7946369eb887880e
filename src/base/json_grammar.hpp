// The leaves of JSON's grammar (white space, numbers, escapes), for the
// readers that take text apart without the event parser: the value
// parser's and the document's quick readers, and the model catalog's scan.
// The number and escape readers read from t[i] and move `i` past what they
// read, or to where they stopped; false means broken text or a case left
// to the event parser, which then gives the verdict.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/swar.hpp"

namespace tavrin::json {

// What a number literal looks like, beyond being one.
struct NumberShape {
  bool exponent = false;
  // The literal is already its double's shortest form (FormatNumber), so
  // writing the double changes nothing.
  bool shortest = false;
};

// A number literal. Only one with an exponent or of more than 300
// characters can leave the double range; such a one is tried, and one out
// of range is left to the event parser.
bool ReadNumber(std::string_view t, std::size_t& i, NumberShape& shape);

// The escape at t[i] (a backslash), decoded and appended to `out` (checked
// only, when `out` is null). Escaped surrogates are left to the event
// parser.
bool ReadEscape(std::string_view t, std::size_t& i, std::string* out);

// JSON's four white-space characters.
inline bool IsSpace(char c) {
  constexpr std::uint64_t kSpaces = 1ULL << ' ' | 1ULL << '\t' | 1ULL << '\n' | 1ULL << '\r';
  const auto u = static_cast<unsigned char>(c);
  return u <= ' ' && (kSpaces >> u & 1) != 0;
}

// The first offset at or after `i` that is not white space. Indentation is
// taken a word at a time: in an indented file it is most of the text
// outside strings.
inline std::size_t SkipSpace(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    const char c = s[i];
    if (c == ' ' && i + 8 <= s.size()) {
      const std::uint64_t other = swar::NonZeroBytes(swar::Load(s.data() + i) ^ (swar::kOnes * ' '));
      if (other == 0) {
        i += 8;
      } else if constexpr (std::endian::native == std::endian::little) {
        i += static_cast<std::size_t>(std::countr_zero(other)) / 8;  // at least 1: s[i] is a space
      } else {
        ++i;
      }
      continue;
    }
    if (!IsSpace(c)) break;
    ++i;
  }
  return i;
}

}  // namespace tavrin::json
