#include "app/app.hpp"

#include <iostream>

namespace tavrin::app {

int RunWithLaunchOptions(const std::vector<std::string>& args, const launch::Options&) {
  if (args.empty()) return 2;
  if (args[0] == "version") {
    std::cout << TAVRIN_VERSION_TEXT << "\n";
    return 0;
  }
  return 2;
}

int Run(const std::vector<std::string>& args) { return RunWithLaunchOptions(args, launch::Options{}); }

}  // namespace tavrin::app
