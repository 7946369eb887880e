// The `claude`, `copilot` and `opencode` commands: parse the launcher's own
// flags, resolve the credential, check a device session once, and start the
// tool with the gateway's address and the credential in its environment only.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "credentials/credentials.hpp"
#include "launch/options.hpp"

namespace tavrin::launch {

// Runs the launcher command `tool` ("claude", "copilot" or "opencode") with
// the arguments after the command word and returns the exit status: 0, 1 on a
// failure (line already printed), 2 on a usage error, or the tool's own code.
int Run(const std::string& tool, const std::vector<std::string>& args, const Options& opts);

// The credential in effect, read with `env` as the override map. Fails with
// the resolution error followed by "; run tavrin login".
Result<credentials::Creds> Resolve(const std::optional<EnvMap>& env);

// Checks a device session against the profile endpoint (10 s). Returns 1 after
// printing the expired-session line when the gateway answers 401; 0 otherwise
// (other failures only print a warning).
int probeSession(const credentials::Creds& creds, const Options& opts);

// `text` with every occurrence of `credential` replaced by its redacted form;
// unchanged when the credential is empty.
std::string safeText(std::string_view text, std::string_view credential);

// Variable name to value, placed into the child environment; an empty value
// is passed defined and empty.
using Overrides = std::map<std::string, std::string>;

// Finds `tool` on PATH (or through opts.FindExecutable), builds the child
// environment and runs it in the foreground. Returns the tool's exit status;
// fails with exit status 1 and "install %s: %s (binary not found on PATH)"
// when it is not found, or the runner's error when it cannot start.
std::pair<int, std::optional<Error>> Start(const std::string& tool, std::string_view installURL,
                                           const std::vector<std::string>& passthrough,
                                           const Overrides& overrides, const Options& opts);

// The parent environment minus entries without "=", entries named like an
// override or a strip name, and entries whose name starts with a strip
// prefix (all compared upper-cased), followed by the overrides sorted by name.
std::vector<std::string> childEnv(const std::vector<std::string>& parent, const Overrides& overrides,
                                  const std::vector<std::string>& stripNames,
                                  const std::vector<std::string>& stripPrefixes);

// The first non-empty value of `name` (any letter case) in the parent
// environment (opts.ParentEnv, else the process environment); nullopt when
// there is none.
std::optional<std::string> parentEnvValue(std::string_view name, const Options& opts);

// The process environment as NAME=value entries, in the system's order.
std::vector<std::string> processEnvironment();

// The default process runner: runs `path` with args[1..] and exactly `env`,
// sharing the launcher's standard streams, and waits. Returns the child's exit
// code (128 + the signal when a signal ended it); fails when it cannot start.
// Ctrl+C and Ctrl+\ are left to the child while it runs.
Result<int> execProcess(const std::string& path, const std::vector<std::string>& args,
                        const std::vector<std::string>& env);

}  // namespace tavrin::launch
