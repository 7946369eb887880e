// What the `claude`, `copilot` and `opencode` launchers hand to a tool: the
// child's environment (the parent's minus what a tool must not see, plus the
// gateway's address and the credential) and the start of the tool itself.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "credentials/credentials.hpp"
#include "launch/commands.hpp"

namespace tavrin::launch {

// The tools' install pages, named when a tool is not on the search path.
inline constexpr std::string_view kClaudeInstallURL = "https://docs.tavrinhq.com/docs/agents/claude-code";
inline constexpr std::string_view kCopilotInstallURL = "https://docs.tavrinhq.com/docs/agents/copilot-cli";
inline constexpr std::string_view kOpencodeInstallURL = "https://docs.tavrinhq.com/docs/agents/opencode";

// `text` with every occurrence of `credential` replaced by its redacted form;
// unchanged when the credential is empty.
std::string SafeText(std::string_view text, std::string_view credential);

// Variable name to value, placed into the child environment; an empty value
// is passed defined and empty.
using Overrides = std::map<std::string, std::string>;

// What one launch changes in the child's environment: the variables it
// sets, the names it removes (compared without regard to case) and the name
// prefixes it removes (compared upper-cased).
struct ChildVars {
  Overrides overrides;
  std::vector<std::string> stripNames;
  std::vector<std::string> stripPrefixes;
};

// Claude Code's: the gateway as its Anthropic endpoint with the credential
// as bearer token, the roles given on the command line, an output-token
// limit unless the user set one in `parent`; model choices, cloud-provider
// switches and custom headers of the user's shell removed.
ChildVars ClaudeVars(const credentials::Creds& creds, const CommandFlags& flags,
                     const std::vector<std::string>& parent);

// Copilot CLI's: the gateway as its OpenAI provider, with the chosen model.
ChildVars CopilotVars(const credentials::Creds& creds, const CommandFlags& flags);

// OpenCode's: the credential and the inline configuration naming the
// gateway as its provider.
ChildVars OpencodeVars(const credentials::Creds& creds, std::string inlineConfig);

// The parent environment minus entries without "=", entries named like an
// override or a strip name, and entries whose name starts with a strip
// prefix (all compared upper-cased), followed by the overrides sorted by name.
std::vector<std::string> ChildEnv(const std::vector<std::string>& parent, const ChildVars& vars);

// The first non-empty value of `name` (any letter case) in `parent`; nullopt
// when there is none.
std::optional<std::string> ParentEnvValue(std::string_view name, const std::vector<std::string>& parent);

// Runs `path` with args[1..] and exactly `env`, sharing the launcher's
// standard streams, and waits. Returns the child's exit code (128 + the
// signal when a signal ended it); fails when it cannot start. Ctrl+C and
// Ctrl+\ are left to the child while it runs.
Result<int> ExecProcess(const std::string& path, const std::vector<std::string>& args,
                        const std::vector<std::string>& env);

}  // namespace tavrin::launch
