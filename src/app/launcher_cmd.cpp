#include "app/commands.hpp"
#include "launch/launch.hpp"

namespace tavrin::app {

int runLauncher(const std::string& tool, const std::vector<std::string>& rest, const launch::Options& opts) {
  return launch::Run(tool, rest, opts);
}

}  // namespace tavrin::app
