/*
 * Falls back to the process streams when the caller's pointer is null.
 */
#include "launch/options.hpp"

#include <iostream>

namespace tavrin::launch {

std::ostream& Options::output() const { return Stdout ? *Stdout : std::cout; }
std::ostream& Options::warnings() const { return Stderr ? *Stderr : std::cerr; }

}  // namespace tavrin::launch
