// Eight bytes at a time: text is checked a word at a time for the few bytes
// that need attention, which keeps megabyte documents cheap.
#pragma once

#include <cstdint>
#include <cstring>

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

}  // namespace tavrin::swar
