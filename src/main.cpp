/*
 * Passes the arguments without the program name, tolerating an argc of zero.
 */
#include <string>
#include <vector>

#include "app/app.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return tavrin::app::Run(args);
}
