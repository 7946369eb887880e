// Pieces shared by the JSON parser and writer; not for use outside base/json.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/json_grammar.hpp"
#include "base/swar.hpp"

namespace tavrin::json::detail {

namespace swar = tavrin::swar;

// From `i`, the first byte that is a quote, a backslash, a control
// character, or (with `high`) a non-ASCII byte, or (with `html`) one of
// < > &; the size of `s` when there is none.
inline std::size_t SkipPlainWords(std::string_view s, std::size_t i, bool high, bool html) {
  return static_cast<std::size_t>(swar::FindStringStop(s.data() + i, s.data() + s.size(), high, html) - s.data());
}

// The first offset at or after `i` whose 8-byte word holds a non-ASCII
// byte; as above, only whole ASCII words are skipped.
inline std::size_t SkipASCIIWords(std::string_view s, std::size_t i) {
  while (i + 8 <= s.size() && (swar::Load(s.data() + i) & swar::kHigh) == 0) i += 8;
  return i;
}


// Length of the well-formed UTF-8 sequence starting at s[i], or 0 when the
// byte there does not start one (overlong forms and surrogates included).
// Inline: the reader and the writer call it once per non-ASCII character.
inline std::size_t ValidSequenceLength(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  if (c < 0xC2) return 0;
  std::size_t n = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (c < 0xE0) {
    n = 2;
  } else if (c < 0xF0) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c < 0xF5) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  const auto c1 = static_cast<unsigned char>(s[i + 1]);
  if (c1 < lo || c1 > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

// When `in` holds invalid UTF-8, writes it to `out` with each offending byte
// replaced by U+FFFD and returns true; returns false (out untouched) when
// `in` is valid.
bool SanitizeUTF8(std::string_view in, std::string& out);

// Offset just past the number / string token that starts at s[i]; the text
// is known to be valid there.
std::size_t ScanNumber(std::string_view s, std::size_t i);
std::size_t ScanString(std::string_view s, std::size_t i);

// The double nearest to a JSON number literal; literals too small for a
// double read as zero, too large ones (and non-literals) give nullopt.
std::optional<double> LiteralToDouble(std::string_view literal);

// A byte as the parser's messages show it: 'x', or '\x01' when unprintable.
std::string QuoteChar(char c);

// The encoder's pieces, shared by the writers of values and of documents.
// `s` quoted with Encode's escapes.
void AppendString(std::string& out, std::string_view s, bool escapeHTML);
// A number literal known to be valid in the form `mode` asks for; an error
// when it is no finite number.
std::optional<Error> AppendNumber(std::string& out, std::string_view literal, Numbers mode);
// ",", a line break and the indentation of up to kPadRun levels, so that a
// separator is one append: a file of small values is mostly separators.
inline constexpr std::size_t kPadRun = 256;
inline constexpr auto kPad = [] {
  std::array<char, 2 + 2 * kPadRun> pad{};
  pad[0] = ',';
  pad[1] = '\n';
  for (std::size_t i = 2; i < pad.size(); ++i) pad[i] = ' ';
  return pad;
}();
void SeparateDeep(std::string& out, bool comma, std::size_t depth);

// A comma when `comma`, then (with `indent`) a line break and the
// indentation of `depth` levels.
inline void Separate(std::string& out, bool comma, std::size_t depth, bool indent) {
  if (!indent) {
    if (comma) out += ',';
    return;
  }
  if (depth > kPadRun) [[unlikely]] {
    SeparateDeep(out, comma, depth);
    return;
  }
  out.append(kPad.data() + (comma ? 0 : 1), (comma ? 2 : 1) + 2 * depth);
}

// Whether key `a` comes before key `b` in byte order (as std::string's <),
// a word at a time: keys of one object often share a long prefix.
inline bool KeyBefore(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x = swar::Load(a.data() + i);
    std::uint64_t y = swar::Load(b.data() + i);
    if (x == y) continue;
    if constexpr (std::endian::native == std::endian::little) {
      x = std::byteswap(x);
      y = std::byteswap(y);
    }
    return x < y;
  }
  for (; i < n; ++i)
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  return a.size() < b.size();
}

// The failure of a text that grew past EncodeOptions::maxBytes.
Error TextTooLarge(std::size_t maxBytes);
// `v` appended to `out` as Encode writes it, as if it stood `depth` levels
// deep (without the final line feed).
std::optional<Error> EncodeInto(std::string& out, const Value& v, std::size_t depth, const EncodeOptions& options);

// Parse of text that is already valid UTF-8. `end` (when given) receives
// the offset just past the first value.
Result<Value> ParseValid(std::string_view text, const ParseOptions& options, std::size_t* end);

// The two parsers behind ParseValid. The direct one reads plainly valid
// text in one pass and gives up (nullopt) on anything else: a syntax
// error, a surrogate escape, a number that may not fit a double, nesting
// deeper than MaxDepth. The event parser then decides and words the error. Both
// give the same tree, raw texts and end offset wherever the direct one
// answers.
std::optional<Value> ParseDirect(std::string_view text, bool keepRaw, std::size_t* end, KeepMember keep = nullptr);
Result<Value> ParseWithEvents(std::string_view text, bool keepRaw, std::size_t* end);

}  // namespace tavrin::json::detail
