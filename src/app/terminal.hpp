// Whether a standard stream is an interactive terminal, which decides
// between the device sign-in and a piped key, and whether a confirmation
// can be asked for.
#pragma once

#include <functional>

namespace tavrin::app {

// True when the open descriptor `fd` is a terminal (a console on Windows).
// A negative descriptor, one whose status cannot be read, a redirected file
// and a pipe are not.
bool isTerminal(int fd);

// `override` when given, else a test of `fd` with isTerminal.
std::function<bool()> isTerminalFunc(std::function<bool()> override, int fd);

}  // namespace tavrin::app
