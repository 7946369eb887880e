// The tool inventory of `status`: which of the supported tools the
// executable search finds, the version each reports, and whether the
// gateway provider is set up in the configuration files of the tools that
// have one. Only reads: tools are started with "--version" and
// configuration files are opened read-only.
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

#include "app/command_env.hpp"
#include "base/context.hpp"
#include "base/env.hpp"
#include "base/error.hpp"
#include "base/fs.hpp"
#include "base/home.hpp"
#include "base/os.hpp"
#include "configure/backup.hpp"

namespace tavrin::app {

// One row of the tools table.
struct ToolStatus {
  std::string name;
  bool installed = false;                 // the executable search found it
  std::optional<std::string> version;     // first usable line of "--version"
  std::optional<std::string> configured;  // "yes", "no", "unreadable", "unsupported file"
};

// The tools, in the order of the table.
inline constexpr std::array<std::string_view, 4> kToolNames = {"claude", "copilot", "opencode", "pi"};

// The rows shown when the inventory itself broke: every tool not installed,
// nothing known about versions or configuration.
std::vector<ToolStatus> UnknownTools();

// The four rows with versions and configuration filled in, found with the
// environment's executable search, version runner (within
// timeouts.version), variables and home folder; a tool is asked for its
// version only when it is installed. May throw if one of those does.
std::vector<ToolStatus> CollectTools(const CommandEnv& env, std::string_view secret);

// CollectTools, or UnknownTools() when it throws. Never fails.
std::vector<ToolStatus> CollectToolsSafely(const CommandEnv& env, std::string_view secret);

// Asks every tool of `installed` (name -> executable) for its version at
// once through `runner` and returns the versions found, by name. Waits at
// most `limit` plus 750 ms (a limit below 1 ms means 2 s); late probes are
// abandoned and end on their own deadline, each holding its own copy of
// `runner`. `secret` is redacted from what the tools print.
std::map<std::string, std::string> ToolVersions(const std::map<std::string, std::filesystem::path>& installed,
                                                std::string_view secret, std::chrono::milliseconds limit,
                                                const VersionRunner& runner);

// The real version runner: runs `exe` with `args` with stdin from the null
// device, stderr discarded, no TAVRIN_* / TAVRINHQ_* variable in its
// environment, and at most 4096 bytes of stdout kept. Killed when `ctx`
// ends. Fails (with no output) when it cannot start, is killed, or exits
// with a non-zero status.
Result<std::string> RunVersionCommand(const Context& ctx, const std::filesystem::path& exe,
                                      const std::vector<std::string>& args);

// `env` (NAME=value entries) without the entries whose name begins with
// "TAVRINHQ_" or "TAVRIN_", order kept. On Windows names are compared
// upper-cased, as the system treats them; elsewhere case-sensitively.
std::vector<std::string> VersionCommandEnv(const std::vector<std::string>& env, OS os);

// Keeps the first `max` bytes written to it and silently takes the rest, so
// a chatty child is never held up by a full buffer.
class CappedWriter {
 public:
  explicit CappedWriter(std::size_t max) : max_(max) {}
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
std::optional<std::string> FirstVersionLine(std::string_view output, std::string_view secret);

// Whether OpenCode's global configuration (found from `vars` and `home`)
// has the "tavrin" provider: ProviderConfigured's answer, "unsupported
// file" when an opencode.jsonc stands beside it, "unreadable" when its path
// cannot be worked out.
std::string OpencodeConfigured(const EnvMap& vars, const fs::HomeDirFunc& home);

// Whether Pi's models file has the "tavrin" provider; "unreadable" when its
// path cannot be worked out.
std::string PiConfigured(const fs::HomeDirFunc& home);

// Pi's models file: the pi recipe's models path with "~" expanded to
// `home`, else <home>/.pi/agent/models.json. Fails when the recipe's path
// cannot be expanded or is empty, or when there is no home folder.
Result<std::filesystem::path> PiModelsPath(const fs::HomeDirFunc& home);

// "yes" when the JSON object in `path` has an object member `section`
// holding a member `key`; "no" when the file does not exist or lacks it;
// "unreadable" for an empty path, a file that is not regular, is over
// 1 MiB, cannot be read or is not a JSON object.
std::string ProviderConfigured(const std::filesystem::path& path, std::string_view section,
                               std::string_view key);

// Prints the rows as an aligned table under "TOOL INSTALLED VERSION
// CONFIGURED": every column but the last padded to its widest cell (in
// characters) plus two spaces; absent values show as "-". Fails when the
// writer does.
Result<void> WriteToolsTable(std::ostream& out, const std::vector<ToolStatus>& rows);

// The value, or "-" when it is absent or empty.
std::string DashIfNil(const std::optional<std::string>& value);

// Lays out tab-separated lines: each tab-terminated cell is padded with
// spaces to its column's widest cell plus `padding`; the text after a line's
// last tab is left as it is. Widths count code points.
std::string AlignColumns(std::string_view text, std::size_t padding);

}  // namespace tavrin::app
