#include <windows.h>

#include <ctime>

#include "app/deviceflow.hpp"

namespace tavrin::app {

WallTime systemNow() {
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

Result<std::string> systemHostname() {
  char buf[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof buf;
  if (!::GetComputerNameA(buf, &size))
    return Fail(Error::FromCode("GetComputerName", std::error_code(static_cast<int>(::GetLastError()),
                                                                    std::system_category())));
  return std::string(buf, size);
}

}  // namespace tavrin::app
