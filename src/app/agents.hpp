// The `agents` command: the catalog's agents, whether each can be
// configured and whether it is installed.
#pragma once

#include <ostream>

#include "app/command_env.hpp"
#include "base/error.hpp"

namespace tavrin::app {

// Writes the tab-separated table "ID DISPLAY CONFIGURE DETECTED" with one
// line per recipe on env.out, detecting with env.lookPath and env.homeDir.
// Fails with the catalog's error.
Result<void> Agents(CommandEnv& env);

// `agents`: Agents; on failure "agents failed: %v" on env.err and status 1.
int RunAgents(CommandEnv& env, Args args);

}  // namespace tavrin::app
