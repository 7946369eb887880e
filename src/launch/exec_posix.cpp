#include "base/process.hpp"
#include "launch/launch.hpp"

namespace tavrin::launch {

Result<int> ExecProcess(const std::string& path, const std::vector<std::string>& args,
                        const std::vector<std::string>& env) {
  process::Spec spec;
  spec.path = path;
  spec.args = args;
  spec.env = env;
  // Foreground: the launcher ignores Ctrl+C and Ctrl+\ until the child ends,
  // and the child starts with the default handling, so the tool decides.
  auto status = process::RunForeground(spec);
  if (!status) return Fail(status.error());
  return status->ShellCode();
}

}  // namespace tavrin::launch
