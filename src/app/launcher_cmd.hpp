// The `claude`, `copilot` and `opencode` commands: parse the launcher's own
// flags, resolve the credential, check a device session once, and start the
// tool with the gateway's address and the credential in its environment only.
#pragma once

#include <ostream>

#include "app/command_env.hpp"
#include "credentials/credentials.hpp"

namespace tavrin::app {

// Each runs its launcher with the arguments after the command word and
// returns the exit status: 0, 1 on a failure (its line already printed), 2
// on a usage error, or the tool's own code.
int RunClaude(CommandEnv& env, Args args);
int RunCopilot(CommandEnv& env, Args args);
int RunOpencode(CommandEnv& env, Args args);

// `tavrin opencode --setup` for `creds`: explains an ignored TAVRIN_BASE_URL,
// checks a device session, then writes the gateway's provider with the live
// model list into OpenCode's configuration. What was done goes to `out`,
// warnings and why nothing changed to `warn`. Returns 0 or 1.
int SetUpOpencode(CommandEnv& env, const credentials::Creds& creds, std::ostream& out, std::ostream& warn);

}  // namespace tavrin::app
