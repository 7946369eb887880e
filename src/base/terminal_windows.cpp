/*
 * Does the terminal work on C runtime descriptors by looking up the console handle behind each
 * one. EchoOff saves the whole console mode before clearing the echo bit and puts it back on
 * destruction if the change succeeded.
 */
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <climits>

#include "base/terminal.hpp"

namespace tavrin {

bool IsTerminal(int fd) {
  if (fd < 0) return false;
  struct _stat64 st {};
  if (::_fstat64(fd, &st) != 0) return false;
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) return false;
  // Only a console answers the mode query; files and pipes fail it.
  DWORD mode = 0;
  return ::GetConsoleMode(h, &mode) != 0;
}

Result<std::size_t> ReadInput(int fd, char* buf, std::size_t size) {
  // _read returns its count as an int, so a larger request is capped and simply gives a short
  // read.
  const unsigned chunk = size > INT_MAX ? INT_MAX : static_cast<unsigned>(size);
  const int n = ::_read(fd, buf, chunk);
  if (n < 0) return Fail(Error::FromErrno(""));
  return static_cast<std::size_t>(n);
}

EchoOff::EchoOff(int fd) : fd_(fd) {
  if (!IsTerminal(fd)) return;
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD mode = 0;
  if (!::GetConsoleMode(h, &mode) || (mode & ENABLE_ECHO_INPUT) == 0) return;
  saved_ = mode;
  active_ = ::SetConsoleMode(h, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
}

EchoOff::~EchoOff() {
  if (!active_) return;
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
  ::SetConsoleMode(h, static_cast<DWORD>(saved_));
}

}  // namespace tavrin
