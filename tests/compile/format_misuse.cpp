// Compiled by expect_compile_errors.cmake once per MISUSE value: each one
// must be refused while compiling, and without MISUSE the file compiles.
#include <string>

#include "base/format.hpp"

namespace tavrin {

std::string Probe() {
  std::string out = Format("%s=%d", "n", 1);
#if MISUSE == 1
  out += Format("%s %s", "one");
#elif MISUSE == 2
  out += Format("%d", 1, 2);
#elif MISUSE == 3
  out += Format("%d", std::string("text"));
#elif MISUSE == 4
  out += Errorf("read: %w", "not an error").message();
#elif MISUSE == 5
  out += Format("%x", 1);
#endif
  return out;
}

}  // namespace tavrin
