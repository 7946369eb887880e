// The tool inventory of `status`: which of the supported tools are on PATH,
// the version each reports, and whether the gateway provider is set up in
// the configuration files of the tools that have one. Only reads: tools are
// started with "--version" and configuration files are opened read-only.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/fs.hpp"
#include "base/home.hpp"
#include "base/os.hpp"
#include "configure/backup.hpp"

namespace tavrin::app {

// One row of the tools table.
struct toolStatus {
  std::string Name;
  bool Installed = false;                 // the executable search found it
  std::optional<std::string> Version;     // first usable line of "--version"
  std::optional<std::string> Configured;  // "yes", "no", "unreadable", "unsupported file"
};

// The tools, in the order of the table.
inline constexpr std::array<std::string_view, 4> toolNames = {"claude", "copilot", "opencode", "pi"};

// The rows shown when the inventory itself broke: every tool not installed,
// nothing known about versions or configuration.
std::vector<toolStatus> unknownTools();

// Replaceable for tests; read-only while an inventory runs, and copied by
// every task that may outlive it.
// Finds a tool by name: its full path, or an error when it is not there.
using ToolLookPathFunc = std::function<Result<std::filesystem::path>(const std::string& name)>;
extern ToolLookPathFunc toolLookPath;  // default: fs::LookPath on PATH
// Runs one version probe: the tool's standard output, or an error.
using VersionRunnerFunc = std::function<Result<std::string>(
    const Context& ctx, const std::filesystem::path& exe, const std::vector<std::string>& args)>;
extern VersionRunnerFunc versionRunner;          // default: runVersionCommand
extern fs::HomeDirFunc toolHomeDir;             // default: fs::UserHomeDir
extern std::chrono::nanoseconds versionTimeout;  // default: 2 s

// The four rows with versions and configuration filled in; a tool is asked
// for its version only when it is installed. May throw if a hook does.
std::vector<toolStatus> collectTools(std::string_view secret);

// collectTools, or unknownTools() when it throws. Never fails.
std::vector<toolStatus> collectToolsSafely(std::string_view secret);

// Asks every tool of `installed` (name -> executable) for its version at
// once and returns the versions found, by name. Waits at most `limit` plus
// 750 ms (a limit below 1 ns means 2 s); late probes are abandoned and end
// on their own deadline. `secret` is redacted from what the tools print.
std::map<std::string, std::string> toolVersions(const std::map<std::string, std::filesystem::path>& installed,
                                                std::string_view secret, std::chrono::nanoseconds limit);

// Runs `exe` with `args` (not including the program name) with stdin from
// the null device, stderr discarded, no TAVRIN_* / TAVRINHQ_* variable in its
// environment, and at most 4096 bytes of stdout kept. Killed when `ctx`
// ends. Fails (with no output) when it cannot start, is killed, or exits
// with a non-zero status.
Result<std::string> runVersionCommand(const Context& ctx, const std::filesystem::path& exe,
                                      const std::vector<std::string>& args);

// `env` (NAME=value entries) without the entries whose name begins with
// "TAVRINHQ_" or "TAVRIN_", order kept. On Windows names are compared
// upper-cased, as the system treats them; elsewhere case-sensitively.
std::vector<std::string> versionCommandEnv(const std::vector<std::string>& env, OS os);

// Keeps the first `max` bytes written to it and silently takes the rest, so
// a chatty child is never held up by a full buffer.
class cappedWriter {
 public:
  explicit cappedWriter(std::size_t max) : max_(max) {}
  // Keeps what fits; always reports the whole input as taken.
  std::size_t Write(std::string_view data);
  const std::string& Bytes() const { return buf_; }

 private:
  std::string buf_;
  std::size_t max_;
};

// The first line of `output` that is not blank once trimmed and cleaned
// (control characters removed, the secret and token-shaped text redacted,
// cut to 40 bytes at a character boundary); nullopt when there is none.
std::optional<std::string> firstVersionLine(std::string_view output, std::string_view secret);

// Whether OpenCode's global configuration has the "tavrin" provider:
// providerConfigured's answer, "unsupported file" when an opencode.jsonc
// stands beside it, "unreadable" when its path cannot be worked out.
std::string opencodeConfigured();

// Whether Pi's models file has the "tavrin" provider; "unreadable" when its
// path cannot be worked out.
std::string piConfigured();

// Pi's models file: the pi recipe's models path with "~" expanded, else
// <home>/.pi/agent/models.json. Fails with ExpandHome's error, "empty
// models path in the pi recipe", "home dir: %w" or "home dir: empty".
Result<std::filesystem::path> piModelsPath();

// "yes" when the JSON object in `path` has an object member `section`
// holding a member `key`; "no" when the file does not exist or lacks it;
// "unreadable" for an empty path, a file that is not regular, is over
// 1 MiB, cannot be read or is not a JSON object.
std::string providerConfigured(const std::filesystem::path& path, std::string_view section,
                               std::string_view key);

// Prints the rows as an aligned table under "TOOL INSTALLED VERSION
// CONFIGURED": every column but the last padded to its widest cell (in
// characters) plus two spaces; absent values show as "-". Fails when the
// writer does.
Result<void> writeToolsTable(std::ostream& out, const std::vector<toolStatus>& rows);

// The value, or "-" when it is absent or empty.
std::string dashIfNil(const std::optional<std::string>& value);

// Lays out tab-separated lines: each tab-terminated cell is padded with
// spaces to its column's widest cell plus `padding`; the text after a line's
// last tab is left as it is. Widths count code points.
std::string alignColumns(std::string_view text, std::size_t padding);

}  // namespace tavrin::app
