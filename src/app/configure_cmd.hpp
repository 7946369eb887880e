// The `configure` command: writes the gateway's settings into an agent's
// own configuration (or takes them out again with --remove).
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"
#include "base/error.hpp"
#include "credentials/credentials.hpp"
#include "app/command_env.hpp"
#include "launch/options.hpp"
#include "recipes/recipes.hpp"

namespace tavrin::app {

// Runs `tavrin configure` with the arguments after the command word. Usage
// errors and failures go to `warnings`; the help and removal results to
// opts.output(); the configure result to the process standard output.
// Returns 0, 1 on failure, 2 on a usage error.
int runConfigure(CommandEnv& env, const std::vector<std::string>& rest, std::ostream& warnings,
                 const launch::Options& opts);

// Configures `agent` (empty: the first detected configurable agent) for the
// credential in effect, reading the environment from `env` when given.
// Returns the text to show, or fails with "%w (run: tavrin login)", the
// recipe lookup's error, "%s: %s" / "configure not supported" for an agent
// that cannot be configured, "%s: missing configure block", the API-key
// message for a device session, or the engine's or OpenCode setup's error.
Result<std::string> Configure(std::string_view agent, const EnvMap* env);

// The first configurable agent of the catalog that is installed. Fails with
// Load's error, "no detected agent; specify one of: %s" or "no configurable
// agents in catalog".
Result<recipes::Recipe> pickDetectedConfigurable();

// Why a device session cannot configure an agent, naming the console page
// where an API key is made.
Error apiKeyNeededError(const credentials::Creds& creds, const EnvMap* env);

// `baseURL` without trailing slashes, and without its final "/v1" for an
// agent that speaks only the Anthropic protocol.
std::string clientBaseURL(std::string_view baseURL, const recipes::Recipe& recipe);

}  // namespace tavrin::app
