/*
 * Lets a supplied check replace the descriptor test, otherwise made at each call.
 */
#include "app/terminal.hpp"

#include <utility>

namespace tavrin::app {

std::function<bool()> isTerminalFunc(std::function<bool()> override, int fd) {
  if (override) return override;
  return [fd] { return isTerminal(fd); };
}

}  // namespace tavrin::app
