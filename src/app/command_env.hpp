// Everything a command reaches outside its own code: streams, environment,
// clock, network, processes, browser, the credentials file and the time
// limits. `main` builds the real one (ProcessEnv); a test builds one with
// string streams, a map, a fixed clock and a scripted transport, so a
// command's unit test needs no socket, no home folder and no process-wide
// state. Commands take it by reference.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <istream>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/env.hpp"
#include "base/error.hpp"
#include "base/http.hpp"
#include "credentials/credentials.hpp"

namespace tavrin::app {

// A source of input. Shared, because a background read may outlive the
// call that started it.
using Reader = std::shared_ptr<std::istream>;

// How long each wait on the outside world may last.
struct Timeouts {
  std::chrono::milliseconds whoami = std::chrono::seconds(15);  // the profile request
  std::chrono::milliseconds usage = std::chrono::seconds(15);   // each usage request
  std::chrono::milliseconds revoke = std::chrono::seconds(10);  // revoking a replaced or signed-out session
  // How long a piped key may take to send its first byte on Windows, where
  // a console that is not detected as one looks like an idle pipe.
  std::chrono::milliseconds pipedKey = std::chrono::seconds(10);
  // How long a started browser opener may run before it counts as having
  // handed the URL on.
  std::chrono::milliseconds browserOpen = std::chrono::seconds(3);
  std::chrono::milliseconds statusProbe = std::chrono::seconds(10);  // status's model-list probe
  std::chrono::milliseconds version = std::chrono::seconds(2);  // all of status's "<tool> --version" runs together
};

// Runs `exe` with `args` (without the program name) until `ctx` ends and
// returns what it printed on standard output; fails when it cannot start,
// is stopped, or exits with a non-zero status.
using VersionRunner = std::function<Result<std::string>(const Context& ctx, const std::filesystem::path& exe,
                                                        const std::vector<std::string>& args)>;

// Runs `path` with `args` (program name first) and exactly `env` in the
// foreground, sharing our standard streams, and returns its exit status;
// fails when it cannot start.
using ChildRunner = std::function<Result<int>(const std::string& path, const std::vector<std::string>& args,
                                              const std::vector<std::string>& env)>;

struct CommandEnv {
  std::ostream& out;
  std::ostream& err;
  // Whether `out` is an interactive terminal (token refuses to print the
  // secret there).
  std::function<bool()> outIsTerminal;
  // Standard input, and whether it is an interactive terminal (login then
  // offers the device sign-in and may ask before replacing a session).
  Reader in;
  std::function<bool()> inIsTerminal;

  // The process environment as it was at start; a missing name reads as
  // empty, as does an empty value.
  EnvMap vars;

  // The current time in the local zone.
  std::function<WallTime()> now;
  // Waits `d`, or less when `ctx` ends first.
  std::function<void(const Context& ctx, std::chrono::milliseconds d)> sleep;

  // Every request goes through this client; copies share its transport and
  // connection cache. The real transport loads libcurl at the first request,
  // so building it costs nothing.
  http::Client http;

  // The full path of a program found on the search path, or why not.
  std::function<Result<std::filesystem::path>(std::string_view name)> lookPath;
  // The user's home folder, or why there is none.
  std::function<Result<std::filesystem::path>()> homeDir;

  // Asks a tool for its version (status).
  VersionRunner runVersion;

  // Opens a URL in the user's browser; fails when no opener succeeded.
  std::function<Result<void>(const std::string& url)> openBrowser;
  // The operating system's name for this machine, or why there is none.
  std::function<Result<std::string>()> hostname;

  // The process environment as NAME=value entries in the system's order,
  // which a child's environment is built from.
  std::function<std::vector<std::string>()> parentEnv;
  // Starts the launchers' tools.
  ChildRunner runChild;

  // The credentials file.
  credentials::Store credentials;

  Timeouts timeouts;

  // `name` from vars, "" when unset.
  std::string Var(std::string_view name) const { return LookupEnv(&vars, name); }
};

// The process's own environment (one per process, as it owns the reader of
// standard input): standard streams, its environment variables, the system
// clock, libcurl, the system's browser openers and the per-user
// configuration folder named by HOME / XDG_CONFIG_HOME / AppData.
class ProcessEnv {
 public:
  ProcessEnv();
  ProcessEnv(const ProcessEnv&) = delete;
  ProcessEnv& operator=(const ProcessEnv&) = delete;

  CommandEnv& env() { return env_; }

 private:
  explicit ProcessEnv(EnvMap vars);
  CommandEnv env_;
};

// The arguments after the command word.
using Args = std::span<const std::string>;

}  // namespace tavrin::app
