// The command front end: dispatch on the first argument.
#pragma once

#include <string>
#include <vector>

#include "app/command_env.hpp"

namespace tavrin::app {

// Runs the command named by args[0] in `env` and returns the exit status.
int Run(CommandEnv& env, Args args);

// Run in the process's own environment (a fresh ProcessEnv): the program's
// entry point.
int Run(const std::vector<std::string>& args);

}  // namespace tavrin::app
