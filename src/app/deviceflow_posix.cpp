#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "app/deviceflow.hpp"

namespace tavrin::app {

Result<std::string> HostnameFrom(const std::function<int(char*, std::size_t)>& gethostnameFn) {
  // The longest name the system allows and its terminating NUL: a buffer
  // without room for the NUL makes a name of the full length fail.
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostnameFn(buf, sizeof buf) != 0) return Fail(Error::FromErrno("gethostname"));
  return std::string(buf, ::strnlen(buf, sizeof buf));
}

Result<std::string> SystemHostname() {
  return HostnameFrom([](char* buf, std::size_t size) { return ::gethostname(buf, size); });
}

}  // namespace tavrin::app
