// Commands whose handlers have not landed yet answer with a clear line.
#include <iostream>

#include "app/commands.hpp"

namespace tavrin::app {

namespace {
int notYet(const char* cmd) {
  std::cerr << "tavrin: " << cmd << " is not available yet\n";
  return 1;
}
}  // namespace

int runWhoami() { return notYet("whoami"); }
int runToken(const std::vector<std::string>&) { return notYet("token"); }
int runUsage(const std::vector<std::string>&) { return notYet("usage"); }

}  // namespace tavrin::app
