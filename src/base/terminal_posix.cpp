/*
 * Tests descriptors for a terminal, reads raw input and switches echo off through termios. EchoOff
 * saves the local flags in its constructor, and its destructor writes them back only if the change
 * took effect.
 */
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "base/terminal.hpp"

namespace tavrin {

bool IsTerminal(int fd) {
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return ::isatty(fd) == 1;
}

Result<std::size_t> ReadInput(int fd, char* buf, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Fail(Error::FromErrno(""));
  }
}

EchoOff::EchoOff(int fd) : fd_(fd) {
  if (!IsTerminal(fd)) return;
  struct termios t {};
  if (::tcgetattr(fd, &t) != 0 || (t.c_lflag & ECHO) == 0) return;
  saved_ = t.c_lflag;
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  active_ = ::tcsetattr(fd, TCSANOW, &t) == 0;
}

EchoOff::~EchoOff() {
  if (!active_) return;
  struct termios t {};
  if (::tcgetattr(fd_, &t) != 0) return;
  // Only the local flags go back; the other settings were just read again and keep their present
  // values.
  t.c_lflag = static_cast<tcflag_t>(saved_);
  ::tcsetattr(fd_, TCSANOW, &t);
}

}  // namespace tavrin
