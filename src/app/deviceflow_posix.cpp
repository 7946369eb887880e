#include <limits.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "app/deviceflow.hpp"

namespace tavrin::app {

WallTime systemNow() {
  WallTime t{std::chrono::system_clock::now(), std::chrono::seconds(0)};
  const time_t secs = std::chrono::system_clock::to_time_t(t.At);
  struct tm local {};
  if (::localtime_r(&secs, &local) != nullptr) t.Offset = std::chrono::seconds(local.tm_gmtoff);
  return t;
}

Result<std::string> systemHostname() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return Fail(Error::FromErrno("gethostname"));
  return std::string(buf);
}

}  // namespace tavrin::app
