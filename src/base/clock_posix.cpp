/*
 * Reads the system clock and the local UTC offset at that instant; the offset stays 0 if
 * localtime_r fails.
 */
#include <time.h>

#include "base/clock.hpp"

namespace tavrin {

WallTime SystemNow() {
  WallTime t{std::chrono::system_clock::now(), std::chrono::seconds(0)};
  const time_t secs = std::chrono::system_clock::to_time_t(t.At);
  struct tm local {};
  if (::localtime_r(&secs, &local) != nullptr) t.Offset = std::chrono::seconds(local.tm_gmtoff);
  return t;
}

}  // namespace tavrin
