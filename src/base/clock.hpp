// Points in time as the program shows and stores them: with the UTC offset
// of the zone they were taken in, written as RFC 3339 text.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tavrin {

// A point in time together with the UTC offset it is shown in, so a stored
// expiry keeps the zone of the sign-in.
struct WallTime {
  std::chrono::system_clock::time_point At;
  std::chrono::seconds Offset{0};  // east of UTC
};

// The system clock in the local zone.
WallTime SystemNow();

// 9999-12-31T23:59:59Z as seconds since the epoch: the last second RFC 3339
// text can show.
inline constexpr std::int64_t kLastRFC3339Second = 253402300799LL;

// RFC 3339 text with seconds ("2024-05-01T10:00:00Z", "...+02:00"). Times
// beyond year 9999 are shown as the last second of 9999.
std::string FormatRFC3339(const WallTime& t);

// `t` plus `seconds` (at most kLastRFC3339Second, so a huge lifetime cannot
// overflow) as FormatRFC3339 shows it, in the zone of `t`.
std::string FormatRFC3339After(const WallTime& t, std::int64_t seconds);

}  // namespace tavrin
