// The command handlers the dispatcher reaches. Each gets the arguments after
// the command word and returns the exit status: 0 success, 1 failure while
// doing the work (its failure line already printed), 2 usage error.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "app/command_env.hpp"
#include "launch/options.hpp"

namespace tavrin::app {

// `claude`, `copilot` and `opencode`: hands the tool name, rest and the
// options to the launchers.
int runLauncher(const std::string& tool, const std::vector<std::string>& rest, const launch::Options& opts);

}  // namespace tavrin::app
