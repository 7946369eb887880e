/*
 * Decodes, encodes, classifies and rewrites UTF-8 text. Nearly everything rests on DecodeRune: the
 * Runes iterator calls it at each position, and the walks that map, sanitize or quote text use
 * that iterator and usually write back through AppendRune. An invalid byte shows as RuneError with
 * size 1, while a real U+FFFD in the text has size 3, so code that must tell them apart tests both
 * fields. The category tests share one utf8proc lookup, and the Ascii functions work on bytes
 * without decoding.
 */
#include "base/text.hpp"

#include <utf8proc.h>

namespace tavrin::text {

namespace {

// The second byte of a multi-byte sequence must lie in a range that depends
// on the first byte; this is what rules out overlong forms, surrogates and
// values above U+10FFFF without decoding first.
struct Lead {
  std::size_t size;  // 0: not a lead byte
  unsigned char lo, hi;
};

// E0, ED, F0 and F4 have narrower ranges for the second byte. ED A0 would begin the surrogate
// U+D800 and fails because A0 is above 9F. C0, C1 and F5 upward can start nothing well-formed and
// get size 0.
Lead LeadOf(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  return {0, 0, 0};
}

bool IsContinuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

// Invalid runes are answered here as unassigned, which lies outside every range the tests below
// use.
utf8proc_category_t CategoryOf(char32_t r) {
  if (!ValidRune(r)) return UTF8PROC_CATEGORY_CN;
  return utf8proc_category(static_cast<utf8proc_int32_t>(r));
}

// Relies on utf8proc numbering its categories in groups: letters, marks, numbers, punctuation,
// symbols, then separators and controls.
bool InRange(utf8proc_category_t c, utf8proc_category_t lo, utf8proc_category_t hi) {
  return c >= lo && c <= hi;
}

// The reserved size is only a first guess: a mapped character may need more bytes, and an invalid
// byte grows to the three of U+FFFD.
template <class Map>
std::string MapRunes(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  for (RuneAt c : Runes(s)) AppendRune(out, map(c.rune));
  return out;
}

// Writes exactly `digits` digits, highest first: 0xAD with 4 digits gives 00ad. Higher bits of `v`
// that do not fit are dropped.
void AppendHex(std::string& out, std::uint32_t v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

}  // namespace

Decoded DecodeRune(std::string_view s) {
  if (s.empty()) return {RuneError, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  const Lead lead = LeadOf(b0);
  if (lead.size == 0 || s.size() < lead.size) {
    // A cut-off sequence is one invalid byte; the bytes after it are
    // decoded on their own.
    return {RuneError, 1};
  }
  const auto b1 = static_cast<unsigned char>(s[1]);
  // Consuming one byte on failure lets the next call start at the byte that did not fit, which may
  // begin a good character.
  if (b1 < lead.lo || b1 > lead.hi) return {RuneError, 1};
  if (lead.size == 2) return {static_cast<char32_t>((b0 & 0x1F) << 6 | (b1 & 0x3F)), 2};
  const auto b2 = static_cast<unsigned char>(s[2]);
  if (!IsContinuation(b2)) return {RuneError, 1};
  if (lead.size == 3) {
    // For E2 82 AC the parts are 0x2000, 0x80 and 0x2C, which make U+20AC.
    return {static_cast<char32_t>((b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F)), 3};
  }
  const auto b3 = static_cast<unsigned char>(s[3]);
  if (!IsContinuation(b3)) return {RuneError, 1};
  return {static_cast<char32_t>((b0 & 0x07) << 18 | (b1 & 0x3F) << 12 | (b2 & 0x3F) << 6 |
                                (b3 & 0x3F)),
          4};
}

Decoded DecodeLastRune(std::string_view s) {
  if (s.empty()) return {RuneError, 0};
  const std::size_t end = s.size();
  // A character is at most 4 bytes, so its start lies in the last 4.
  std::size_t start = end - 1;
  // Stops the walk back at the fourth byte from the end, or at the start of a shorter text.
  const std::size_t limit = end >= 4 ? end - 4 : 0;
  while (start > limit && IsContinuation(static_cast<unsigned char>(s[start]))) --start;
  Decoded d = DecodeRune(s.substr(start));
  // The character found must end exactly at the end of the text. For "a" followed by a stray 0x80,
  // decoding starts at "a" and takes 1 byte of 2, so the last byte counts as invalid by itself.
  if (start + d.size != end) return {RuneError, 1};
  return d;
}

bool ValidRune(char32_t r) { return r <= MaxRune && !(r >= 0xD800 && r <= 0xDFFF); }

void AppendRune(std::string& out, char32_t r) {
  // Replacing first means the branches below see only encodable values, so the output stays
  // well-formed.
  if (!ValidRune(r)) r = RuneError;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::string EncodeRune(char32_t r) {
  std::string out;
  AppendRune(out, r);
  return out;
}

RuneAt Runes::iterator::operator*() const {
  Decoded d = DecodeRune(s_.substr(pos_));
  return {pos_, d.rune, d.size};
}

// Decodes again to learn the step. The size is at least 1 before the end and never more than what
// is left, so the walk lands exactly on end(). Stepping at the end would not move.
Runes::iterator& Runes::iterator::operator++() {
  pos_ += DecodeRune(s_.substr(pos_)).size;
  return *this;
}

std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += DecodeRune(s.substr(i)).size) ++n;
  return n;
}

bool ValidUTF8(std::string_view s) {
  for (RuneAt c : Runes(s))
    if (c.rune == RuneError && c.size == 1) return false;
  return true;
}

std::string ToValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (RuneAt c : Runes(s)) {
    // An invalid byte is replaced; everything else, a real U+FFFD included, is copied as it
    // stands.
    if (c.rune == RuneError && c.size == 1)
      AppendRune(out, RuneError);
    else
      out.append(s.substr(c.offset, c.size));
  }
  return out;
}

bool IsLetter(char32_t r) {
  return InRange(CategoryOf(r), UTF8PROC_CATEGORY_LU, UTF8PROC_CATEGORY_LO);
}
bool IsMark(char32_t r) {
  return InRange(CategoryOf(r), UTF8PROC_CATEGORY_MN, UTF8PROC_CATEGORY_ME);
}
bool IsNumber(char32_t r) {
  return InRange(CategoryOf(r), UTF8PROC_CATEGORY_ND, UTF8PROC_CATEGORY_NO);
}
bool IsDigit(char32_t r) { return CategoryOf(r) == UTF8PROC_CATEGORY_ND; }
bool IsPunct(char32_t r) {
  return InRange(CategoryOf(r), UTF8PROC_CATEGORY_PC, UTF8PROC_CATEGORY_PO);
}
bool IsSymbol(char32_t r) {
  return InRange(CategoryOf(r), UTF8PROC_CATEGORY_SM, UTF8PROC_CATEGORY_SO);
}
bool IsControl(char32_t r) { return CategoryOf(r) == UTF8PROC_CATEGORY_CC; }
bool IsFormat(char32_t r) { return CategoryOf(r) == UTF8PROC_CATEGORY_CF; }
bool IsUpper(char32_t r) { return CategoryOf(r) == UTF8PROC_CATEGORY_LU; }
bool IsLower(char32_t r) { return CategoryOf(r) == UTF8PROC_CATEGORY_LL; }

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The run of fixed-width spaces. U+200B, just past it, is not white space.
      return r >= 0x2000 && r <= 0x200A;
  }
}

bool IsPrint(char32_t r) {
  // The space is a separator by category, so the range below would miss it.
  if (r == ' ') return true;
  const utf8proc_category_t c = CategoryOf(r);
  return InRange(c, UTF8PROC_CATEGORY_LU, UTF8PROC_CATEGORY_SO);
}

bool IsGraphic(char32_t r) { return IsPrint(r) || CategoryOf(r) == UTF8PROC_CATEGORY_ZS; }

// Drops single characters, not whole escape sequences: ESC followed by "[31m" leaves "[31m". An
// invalid byte decodes to U+FFFD, a symbol, and so stays visible.
std::string SanitizeText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Control (Cc), format (Cf), U+2028/U+2029 and spaces other than U+0020
  // all fall outside "printable", so that one test covers them.
  for (RuneAt c : Runes(s)) {
    if (IsPrint(c.rune)) AppendRune(out, c.rune);
  }
  return out;
}

// Returns a view into the caller's text, which must outlive it. Both loops remove whole
// characters, so U+3000 goes as 3 bytes.
std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    Decoded d = DecodeRune(s);
    if (d.size == 1 && d.rune == RuneError) break;
    if (!IsSpace(d.rune)) break;
    s.remove_prefix(d.size);
  }
  while (!s.empty()) {
    Decoded d = DecodeLastRune(s);
    if (d.size == 1 && d.rune == RuneError) break;
    if (!IsSpace(d.rune)) break;
    s.remove_suffix(d.size);
  }
  return s;
}

char32_t ToLower(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
  if (!ValidRune(r)) return r;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
}

char32_t ToUpper(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - ('a' - 'A') : r;
  // utf8proc maps sharp s to the capital sharp s, which the Unicode simple
  // mapping does not; keep the character data's answer.
  if (!ValidRune(r) || r == 0xDF) return r;
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r)));
}

std::string ToLower(std::string_view s) {
  return MapRunes(s, [](char32_t r) { return ToLower(r); });
}

std::string ToUpper(std::string_view s) {
  return MapRunes(s, [](char32_t r) { return ToUpper(r); });
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Compares character by character, so byte lengths may differ: "K" has 1 byte and KELVIN SIGN 3,
// yet both lower to "k". Mapping is one to one, so sharp s does not match "ss". Invalid bytes all
// decode to U+FFFD and match each other.
bool EqualFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    Decoded x = DecodeRune(a);
    Decoded y = DecodeRune(b);
    a.remove_prefix(x.size);
    b.remove_prefix(y.size);
    if (x.rune == y.rune) continue;
    // Simple folding: two runes match when they meet under one of the two
    // simple mappings (this covers K / k / KELVIN SIGN and the like).
    if (ToLower(x.rune) == ToLower(y.rune) || ToUpper(x.rune) == ToUpper(y.rune)) continue;
    return false;
  }
  // If one text ran out first, the other still has characters and they differ.
  return a.empty() && b.empty();
}

// Equal sizes are required first, because ASCII case changes keep the length. Bytes above ASCII
// must be identical.
bool AsciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (RuneAt c : Runes(s)) {
    const char32_t r = c.rune;
    // Has to come before the printable test, which U+FFFD would pass. The byte is taken from `s`,
    // since decoding has lost its value.
    if (r == RuneError && c.size == 1) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[c.offset]), 2);
      continue;
    }
    // Each `continue` moves on to the next character of the text; only the default case reaches
    // the tests below.
    switch (r) {
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      default: break;
    }
    if (IsPrint(r)) {
      out.append(s.substr(c.offset, c.size));
    } else if (r < ' ' || r == 0x7F) {
      out += "\\x";
      AppendHex(out, r, 2);
    } else if (r < 0x10000) {
      out += "\\u";
      AppendHex(out, r, 4);
    } else {
      out += "\\U";
      AppendHex(out, r, 8);
    }
  }
  out += '"';
  return out;
}

}  // namespace tavrin::text
