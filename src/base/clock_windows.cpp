#include <windows.h>

#include <ctime>

#include "base/clock.hpp"

namespace tavrin {

WallTime SystemNow() {
  WallTime t{std::chrono::system_clock::now(), std::chrono::seconds(0)};
  const std::time_t secs = std::chrono::system_clock::to_time_t(t.At);
  std::tm local{};
  if (::localtime_s(&local, &secs) == 0) {
    // The local wall-clock reading taken as UTC, minus the real instant.
    const std::time_t asUTC = ::_mkgmtime(&local);
    if (asUTC != -1) t.Offset = std::chrono::seconds(static_cast<long long>(asUTC - secs));
  }
  return t;
}

}  // namespace tavrin
