#include <algorithm>

#include "base/format.hpp"
#include "base/fs.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "launch/launch.hpp"
#include "launch/windows_command.hpp"

namespace tavrin::launch {

namespace {

// COMSPEC from the process environment (names are case-insensitive there).
std::string Comspec() {
  for (const std::string& entry : process::Environ()) {
    const auto eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    if (text::AsciiUpper(std::string_view(entry).substr(0, eq)) == "COMSPEC") return entry.substr(eq + 1);
  }
  return {};
}

}  // namespace

Result<int> ExecProcess(const std::string& path, const std::vector<std::string>& args,
                        const std::vector<std::string>& env) {
  process::Spec spec;
  spec.path = path;
  spec.args = args;
  if (!spec.args.empty()) spec.args[0] = path;
  spec.env = env;
  if (IsWindowsShim(path)) {
    // A .cmd or .bat file only runs inside the command interpreter, which
    // re-parses its command line: quote it ourselves so that metacharacters
    // in the arguments stay literal.
    std::string interpreter = ShimInterpreter(Comspec());
    if (interpreter == "cmd.exe") {
      auto found = fs::LookPath(interpreter);
      if (!found) return Fail(found.error());
      interpreter = found->string();
    }
    const std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
    spec.path = interpreter;
    spec.args = {interpreter};
    spec.commandLine = WindowsShimCommandLine(path, rest);
  }
  // Ctrl+C and Ctrl+Break are left to the tool while it runs.
  auto status = process::RunForeground(spec);
  if (!status) return Fail(status.error());
  return status->code;
}

}  // namespace tavrin::launch
