// The `configure` command: writes the gateway's settings into an agent's
// own configuration (or takes them out again with --remove).
#pragma once

#include <string>
#include <string_view>

#include "app/command_env.hpp"
#include "base/env.hpp"
#include "base/error.hpp"
#include "credentials/credentials.hpp"
#include "recipes/recipes.hpp"

namespace tavrin::app {

// Runs `tavrin configure` with the arguments after the command word: what it
// did goes to env.out, usage errors and failures to env.err. Returns 0, 1
// on failure, 2 on a usage error.
int RunConfigure(CommandEnv& env, Args args);

// Configures `agent` (empty: the first detected configurable agent) for the
// credential in effect. Returns the text to show. Fails when the credential
// cannot be resolved (with a hint to sign in unless the file needs fixing by
// hand), when the agent is unknown, not detected or cannot be configured,
// when the credential is a device session (ApiKeyNeededError; OpenCode
// takes one), or when the engine or OpenCode's setup fails.
Result<std::string> Configure(CommandEnv& env, std::string_view agent);

// The first configurable agent of the catalog that is installed. Fails when
// the catalog cannot be read or no configurable agent is installed.
Result<recipes::Recipe> PickDetectedConfigurable(const CommandEnv& env);

// Why a device session cannot configure an agent, naming the console page
// where an API key is made.
Error ApiKeyNeededError(const credentials::Creds& creds, const EnvMap& vars);

// `baseURL` without trailing slashes, and without its final "/v1" for an
// agent that speaks only the Anthropic protocol.
std::string ClientBaseURL(std::string_view baseURL, const recipes::Recipe& recipe);

}  // namespace tavrin::app
