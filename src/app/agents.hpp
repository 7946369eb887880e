// The `agents` command: the catalog's agents, whether each can be
// configured and whether it is installed.
#pragma once

#include <ostream>

#include "base/error.hpp"
#include "detect/detect.hpp"

namespace tavrin::app {

// Writes the tab-separated table "ID DISPLAY CONFIGURE DETECTED" with one
// line per recipe, detecting with `lookPath` (empty: the PATH search).
// Fails with the catalog's error.
Result<void> Agents(std::ostream& out, const detect::LookPathFunc& lookPath = {});

// Agents on the process standard output; on failure "agents failed: %v" on
// the process standard error and status 1.
int runAgents();

}  // namespace tavrin::app
