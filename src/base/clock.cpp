/*
 * Renders a WallTime as RFC 3339 text by adding the offset to the instant and printing the sum as
 * if it were UTC.
 */
#include "base/clock.hpp"

#include <algorithm>
#include <cstdio>

namespace tavrin {

namespace {

// `secs` since the epoch shown at UTC offset `off` seconds.
std::string FormatSeconds(std::int64_t secs, std::int64_t off) {
  std::int64_t local = secs + off;
  // The clamp works on the shifted value, so an offset cannot push the text into a five-digit
  // year.
  if (local > kLastRFC3339Second) local = kLastRFC3339Second;
  const std::chrono::sys_seconds at{std::chrono::seconds{local}};
  const auto day = std::chrono::floor<std::chrono::days>(at);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{at - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  std::string out = buf;
  if (off == 0) return out + "Z";
  // The sign is printed separately: -19800 becomes 19800, then 5 hours and 30 minutes, shown as
  // "-05:30".
  const std::int64_t a = off < 0 ? -off : off;
  std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", off < 0 ? '-' : '+', static_cast<long long>(a / 3600),
                static_cast<long long>((a / 60) % 60));
  return out + buf;
}

std::int64_t EpochSeconds(const WallTime& t) {
  // floor rounds towards the past before 1970 too, where a duration_cast would turn -0.5 s into 0.
  return std::chrono::floor<std::chrono::seconds>(t.At.time_since_epoch()).count();
}

}  // namespace

std::string FormatRFC3339(const WallTime& t) { return FormatSeconds(EpochSeconds(t), t.Offset.count()); }

std::string FormatRFC3339After(const WallTime& t, std::int64_t seconds) {
  return FormatSeconds(EpochSeconds(t) + std::min(seconds, kLastRFC3339Second), t.Offset.count());
}

}  // namespace tavrin
