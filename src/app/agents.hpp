// The `agents` command: the catalog's agents, whether each can be
// configured and whether it is installed.
#pragma once

#include <ostream>

#include "app/command_env.hpp"
#include "base/error.hpp"

namespace tavrin::app {

// Writes the agents table on env.out, one tab-separated line per recipe,
// detecting with env.lookPath and env.homeDir. Fails when the catalog cannot
// be read.
Result<void> Agents(CommandEnv& env);

// `agents`: Agents, a failure reported on env.err with status 1. Arguments
// are ignored.
int RunAgents(CommandEnv& env, Args args);

}  // namespace tavrin::app
