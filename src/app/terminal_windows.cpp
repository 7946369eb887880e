#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "app/terminal.hpp"

namespace tavrin::app {

bool isTerminal(int fd) {
  if (fd < 0) return false;
  struct _stat64 st {};
  if (::_fstat64(fd, &st) != 0) return false;
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) return false;
  // Only a console answers the mode query; files and pipes fail it.
  DWORD mode = 0;
  return ::GetConsoleMode(h, &mode) != 0;
}

}  // namespace tavrin::app
