// UTF-8 text: decoding with invalid bytes as U+FFFD, Unicode categories,
// white space and case, and the %q quoting.
//
// Decoding follows one rule everywhere: a byte that does not start a
// well-formed sequence (overlong forms, surrogates and values above U+10FFFF
// included) is one U+FFFD and consumes exactly that byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin::text {

// The replacement character, and the highest valid code point.
inline constexpr char32_t RuneError = 0xFFFD;
inline constexpr char32_t MaxRune = 0x10FFFF;

// One decoded character: the code point and the bytes it took.
struct Decoded {
  char32_t rune = RuneError;
  std::size_t size = 0;
};

// The first character of `s`: {RuneError, 1} for an invalid byte,
// {RuneError, 0} for empty input.
Decoded DecodeRune(std::string_view s);

// The last character of `s`, with the same conventions as DecodeRune.
Decoded DecodeLastRune(std::string_view s);

// True for a Unicode scalar value (not a surrogate, not above MaxRune).
bool ValidRune(char32_t r);

// Appends the UTF-8 form of `r`; an invalid rune is written as U+FFFD.
void AppendRune(std::string& out, char32_t r);

// The UTF-8 form of `r` (U+FFFD for an invalid rune).
std::string EncodeRune(char32_t r);

// One character of a walk over a text, with its byte offset.
struct RuneAt {
  std::size_t offset = 0;
  char32_t rune = RuneError;
  std::size_t size = 0;
};

// A forward range over the characters of a text, for
// `for (RuneAt c : Runes(s))`. The text must outlive the range.
class Runes {
 public:
  explicit Runes(std::string_view s) : s_(s) {}
  class iterator {
   public:
    iterator(std::string_view s, std::size_t pos) : s_(s), pos_(pos) {}
    RuneAt operator*() const;
    iterator& operator++();
    bool operator==(const iterator& o) const { return pos_ == o.pos_; }

   private:
    std::string_view s_;
    std::size_t pos_;
  };
  iterator begin() const { return iterator(s_, 0); }
  iterator end() const { return iterator(s_, s_.size()); }

 private:
  std::string_view s_;
};

// The number of code points in `s`, each invalid byte counting as one.
std::size_t RuneCount(std::string_view s);

// True when `s` is entirely well-formed UTF-8.
bool ValidUTF8(std::string_view s);

// `s` with every invalid byte replaced by U+FFFD (one per byte, so the
// count of characters stays the same).
std::string ToValidUTF8(std::string_view s);

// Unicode general categories (from the utf8proc tables). Invalid runes are
// in no category.
bool IsLetter(char32_t r);   // L*
bool IsMark(char32_t r);     // M*
bool IsNumber(char32_t r);   // N*
bool IsDigit(char32_t r);    // Nd
bool IsPunct(char32_t r);    // P*
bool IsSymbol(char32_t r);   // S*
bool IsControl(char32_t r);  // Cc
bool IsFormat(char32_t r);   // Cf
bool IsUpper(char32_t r);    // Lu
bool IsLower(char32_t r);    // Ll

// White space as the Unicode White_Space property defines it: tab, line
// feed, vertical tab, form feed, carriage return, space, U+0085, U+00A0 and
// the Z* spaces and separators.
bool IsSpace(char32_t r);

// Printable: a letter, mark, number, punctuation or symbol, or U+0020. Every
// other space (U+00A0, U+2028, ...) is not printable.
bool IsPrint(char32_t r);

// Graphic: printable, plus every Zs space.
bool IsGraphic(char32_t r);

// `s` decoded as UTF-8 (invalid bytes become U+FFFD) with only its printable
// characters kept: no control (Cc) or format (Cf) characters, no U+2028,
// U+2029 or other spaces than U+0020. Always valid UTF-8. Every text that
// reaches a terminal from outside the program (a server, the environment,
// flags, files) passes through this.
std::string SanitizeText(std::string_view s);

// `s` without leading and trailing white space (IsSpace). Invalid bytes are
// not white space and stop the trimming.
std::string_view TrimSpace(std::string_view s);

// Simple (one-to-one) Unicode case mapping of one rune; other runes are
// returned unchanged.
char32_t ToLower(char32_t r);
char32_t ToUpper(char32_t r);

// `s` with every character case-mapped; invalid bytes become U+FFFD.
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);

// `s` with only A-Z (or a-z) changed; every other byte kept as it is.
std::string AsciiLower(std::string_view s);
std::string AsciiUpper(std::string_view s);

// True when `a` and `b` are equal under simple Unicode case folding.
bool EqualFold(std::string_view a, std::string_view b);

// True when `a` and `b` are equal ignoring the case of A-Z only.
bool AsciiEqualFold(std::string_view a, std::string_view b);

// `s` in double quotes with backslash escapes: \a \b \f \n \r \t \v \\ \",
// other non-printable characters as \xNN (below U+0020 and U+007F),
// \uNNNN or \UNNNNNNNN, invalid UTF-8 bytes as \xNN, hex digits in lower
// case; printable characters are kept as they are.
std::string Quote(std::string_view s);

}  // namespace tavrin::text
