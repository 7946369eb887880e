// Eight or sixteen bytes at a time: text is checked a word (or, where the
// processor has SSE2, a vector) at a time for the few bytes that need
// attention, which keeps megabyte documents cheap.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TAVRIN_SSE2 1
#endif

namespace tavrin::swar {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
inline std::uint64_t Load(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
// Non-zero when some byte of `v` is below `n` (n <= 0x80).
inline std::uint64_t Below(std::uint64_t v, unsigned n) { return (v - kOnes * n) & ~v & kHigh; }
// The high bit of exactly each byte of `v` that is not zero.
inline std::uint64_t NonZeroBytes(std::uint64_t v) { return (((v & ~kHigh) + ~kHigh) | v) & kHigh; }
// Non-zero when some byte of `v` equals `c`.
inline std::uint64_t Equal(std::uint64_t v, unsigned char c) { return Below(v ^ (kOnes * c), 1); }


// Whether `c` ends a run of plain text inside a JSON string: a quote, a
// backslash or a control character, and (with `high`) a byte above ASCII
// or (with `html`) one of < > &.
inline bool IsStringStop(unsigned char c, bool high, bool html) {
  return c == '"' || c == '\\' || c < 0x20 || (high && c >= 0x80) || (html && (c == '<' || c == '>' || c == '&'));
}

#ifdef TAVRIN_SSE2
// One bit for each byte of the 16 at `p` that IsStringStop accepts.
inline unsigned StopMask16(const char* p, bool high, bool html) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                             _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v));
  if (html)
    hit = _mm_or_si128(hit, _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')), _mm_cmpeq_epi8(v, _mm_set1_epi8('>'))),
                                         _mm_cmpeq_epi8(v, _mm_set1_epi8('&'))));
  if (high) hit = _mm_or_si128(hit, v);  // the movemask takes each byte's top bit
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

// The first byte from `p` on that IsStringStop accepts, or `end`.
inline const char* FindStringStop(const char* p, const char* end, bool high, bool html) {
#ifdef TAVRIN_SSE2
  for (; end - p >= 16; p += 16)
    if (const unsigned mask = StopMask16(p, high, html)) return p + std::countr_zero(mask);
#endif
  for (; end - p >= 8; p += 8) {
    const std::uint64_t v = Load(p);
    std::uint64_t hit = Below(v, 0x20) | Equal(v, '"') | Equal(v, '\\');
    if (high) hit |= v & kHigh;
    if (html) hit |= Equal(v, '<') | Equal(v, '>') | Equal(v, '&');
    if (hit) break;
  }
  for (; p < end; ++p)
    if (IsStringStop(static_cast<unsigned char>(*p), high, html)) return p;
  return end;
}

}  // namespace tavrin::swar
