// Whether a standard stream is an interactive terminal, which decides
// between the device sign-in and a piped key, and whether a confirmation
// can be asked for.
#pragma once

#include <cstddef>

#include "base/error.hpp"

namespace tavrin {

// True when the open descriptor `fd` is a terminal (a console on Windows).
// A negative descriptor, one whose status cannot be read, a redirected file
// and a pipe are not.
bool IsTerminal(int fd);

// Reads up to `size` bytes of the open descriptor `fd` (retrying when a
// signal interrupts the read); 0 at the end of the input. Fails with the
// system's reason alone.
Result<std::size_t> ReadInput(int fd, char* buf, std::size_t size);

// While alive, characters typed on the terminal `fd` are not shown, so a
// secret typed at a prompt stays off the screen. Does nothing when `fd` is
// no terminal. The previous mode comes back on destruction.
class EchoOff {
 public:
  explicit EchoOff(int fd);
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

  // True when echo was on and has been turned off.
  bool active() const { return active_; }

 private:
  int fd_;
  bool active_ = false;
  unsigned long saved_ = 0;  // the terminal's previous local or console mode
};

}  // namespace tavrin
