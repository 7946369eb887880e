// The launchers' own command line: launcher options, then "--" and the
// arguments handed to the tool unchanged. Pure: no environment, files or
// network.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tavrin::launch {

// The parsed launcher command line.
struct CommandFlags {
  std::map<std::string, std::string> roles;  // claude: role -> model ID, given roles only
  std::string model = "tavrin-select";       // copilot and opencode
  bool modelSet = false;                     // opencode's --model was given
  bool setup = false;                        // opencode's --setup
  std::vector<std::string> passthrough;      // everything after the first "--"
};

// What ParseFlags found: the flags, or a request for help, or a usage error
// whose text the caller prints after "<tool>: ".
struct ParseResult {
  CommandFlags flags;
  bool help = false;
  std::optional<Error> error;
};

// Parses the arguments after the tool name. Unknown tools fail with
// "unsupported tool command"; every flag error is replaced by the tool's
// fixed usage message.
ParseResult ParseFlags(std::string_view tool, const std::vector<std::string>& args);

// Which check applies to a model value: opencode's --model also refuses "/".
enum class ModelFlag { Plain, OpencodeModel };

// Checks a gateway model ID; the error carries the reason (never shown to
// the user, who gets the tool's usage message instead).
std::optional<Error> ValidModel(std::string_view id, ModelFlag kind = ModelFlag::Plain);

// The form in which model IDs are compared: trimmed of Unicode white space
// and lower-cased. Never used for a value that is stored or sent.
std::string NormalizeModelID(std::string_view id);

// Role name (also the claude flag name) to the variable it sets in the
// Claude Code child.
struct RoleEnvVar {
  std::string_view role;
  std::string_view envVar;
};
extern const RoleEnvVar kRoleEnvVars[5];

// Writes the help text of `tool` (its usage lines and the --remove line).
void PrintToolUsage(std::string_view tool, std::ostream& out);

}  // namespace tavrin::launch
