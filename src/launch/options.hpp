// The hooks and writers the dispatcher hands to the launchers and to
// `configure`. Every field may be absent; absent means the process default.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/env.hpp"
#include "base/error.hpp"
#include "base/http.hpp"

namespace tavrin::launch {

struct Options {
  // Replaces the process environment for the credential, base-URL, console
  // and docs variables; not for the child environment or the PATH search.
  std::optional<EnvMap> Env;
  // Client for every gateway request; absent: a fresh client per request.
  std::optional<http::Client> HTTPClient;
  // Resolves a tool name to the full path of its executable.
  std::function<Result<std::filesystem::path>(const std::string& name)> FindExecutable;
  // Runs path with args (program name first) and env (NAME=value) in the
  // foreground and returns its exit status.
  std::function<Result<int>(const std::string& path, const std::vector<std::string>& args,
                            const std::vector<std::string>& env)>
      RunProcess;
  // The parent environment, NAME=value entries.
  std::function<std::vector<std::string>()> ParentEnv;
  std::ostream* Stdout = nullptr;
  std::ostream* Stderr = nullptr;
  // Names removed from the child environment, compared without regard to case.
  std::vector<std::string> StripEnvNames;
  // Upper-cased name prefixes removed from the child environment.
  std::vector<std::string> StripEnvPrefixes;

  // Stdout, or the process standard output.
  std::ostream& output() const;
  // Stderr, or the process standard error.
  std::ostream& warnings() const;
};

}  // namespace tavrin::launch
