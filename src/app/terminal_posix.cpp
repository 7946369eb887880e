/*
 * Rejects negative or unreadable descriptors before asking the system about a terminal.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "app/terminal.hpp"

namespace tavrin::app {

bool isTerminal(int fd) {
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return ::isatty(fd) == 1;
}

}  // namespace tavrin::app
