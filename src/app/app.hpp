// The command front end: dispatch on the first argument.
#pragma once

#include <string>
#include <vector>

#include "launch/options.hpp"

namespace tavrin::app {

// Runs the command named by args[0] with the process defaults and returns
// the exit status.
int Run(const std::vector<std::string>& args);

// Runs the command with the given hooks filled in.
int RunWithLaunchOptions(const std::vector<std::string>& args, const launch::Options& opts);

}  // namespace tavrin::app
