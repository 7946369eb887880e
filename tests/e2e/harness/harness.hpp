// What the end-to-end tests need to run tavrin as a user would: the built
// programs, a throw-away home with its own PATH, child processes with hard
// time limits (on pipes or on a pseudo-terminal), and the development
// gateway started as its own process on a free loopback port.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_home.hpp"

namespace tavrin::e2e {

using namespace std::chrono_literals;

// Full paths of the built `tavrin` and `tavrin-devgateway` executables.
std::filesystem::path TavrinExe();
std::filesystem::path DevGatewayExe();
// The source tree (scripts/, tests/e2e/realtools/).
std::filesystem::path SourceDir();

// Where `program` is found on the given PATH text; empty when nowhere.
std::filesystem::path FindOnPath(std::string_view program, std::string_view path);

// How a child ended and what it wrote.
struct ProcessResult {
  int exitCode = -1;  // -1 when it did not exit by itself
  int signal = 0;     // the signal that ended it, 0 when it exited
  bool timedOut = false;
  std::string out;
  std::string err;
  // The status and both streams, for failure messages.
  std::string Describe() const;
};

// One child to run. The child gets exactly `env`, starts in `cwd` (when
// set) in a process group of its own, and reads /dev/null as stdin.
struct ProcessSpec {
  std::filesystem::path exe;
  std::vector<std::string> args;  // without the program name
  std::vector<std::string> env;   // NAME=value
  std::filesystem::path cwd;
  std::chrono::seconds timeout = 60s;
};

// Runs the child to its end. When the time limit passes, its whole process
// group is killed and `timedOut` is set. Whatever it left running in its
// group is killed when it ends, so no tool outlives its test. A child that
// cannot be started is reported as exit code 127 with the reason in `err`.
ProcessResult RunProcess(const ProcessSpec& spec);

// A child whose standard streams are one pseudo-terminal, so that it sees
// an interactive user. Everything it prints is collected (with "\r"
// removed) while the test waits for it.
class TerminalProcess {
 public:
  // Starts the child; on failure Started() is false and Output() says why.
  explicit TerminalProcess(const ProcessSpec& spec);
  // Kills the child's process group if it is still running.
  ~TerminalProcess();
  TerminalProcess(const TerminalProcess&) = delete;
  TerminalProcess& operator=(const TerminalProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  // Reads until `needle` has appeared in the output, the child has closed
  // the terminal, or `timeout` passed; true when it appeared.
  bool WaitForOutput(std::string_view needle, std::chrono::milliseconds timeout);
  // The same for any condition on the output so far.
  bool WaitUntil(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds timeout);
  // Everything read so far.
  const std::string& Output() const { return output_; }
  // Waits for the child to end (reading its output meanwhile), killing its
  // group after `timeout`. `out` holds the whole terminal output.
  ProcessResult Wait(std::chrono::milliseconds timeout);

 private:
  // Reads what is available within `wait`; false once the terminal closed.
  bool readSome(std::chrono::milliseconds wait);

  pid_t pid_ = -1;
  int master_ = -1;
  bool closed_ = false;
  std::string output_;
};

// A throw-away user: a home folder with its configuration folder, a working
// folder, a temporary folder and a bin folder in front of PATH, all under
// one temporary folder removed at the end. The environment handed to
// children is built from scratch, so nothing of the real user's leaks in.
class Sandbox {
 public:
  Sandbox();

  const std::filesystem::path& root() const { return root_.path(); }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path configDir() const { return home() / ".config"; }
  std::filesystem::path workDir() const { return root_ / "work"; }
  std::filesystem::path binDir() const { return root_ / "bin"; }
  // <config>/tavrin/credentials.json
  std::filesystem::path credentialsPath() const;

  // Sets one more environment variable of the children (replacing one of
  // the same name).
  void Set(const std::string& name, const std::string& value);
  // Puts `dir` in front of PATH, after the sandbox's own bin folder.
  void PrependPath(const std::filesystem::path& dir);
  // The PATH the children get.
  std::string PathValue() const;
  // The children's whole environment.
  std::vector<std::string> Env() const;

  // Writes an executable shell script `name` into the bin folder.
  std::filesystem::path WriteScript(const std::string& name, const std::string& body) const;
  // The content of a file, or empty when it cannot be read.
  std::string Read(const std::filesystem::path& path) const;

  // How to run `exe` in the working folder with this environment.
  ProcessSpec Spec(const std::filesystem::path& exe, std::vector<std::string> args,
                   std::chrono::seconds timeout = 60s) const;
  // Runs the built tavrin with `args`.
  ProcessResult Tavrin(std::vector<std::string> args, std::chrono::seconds timeout = 60s) const;

 private:
  testsupport::TempDir root_;
  std::map<std::string, std::string> vars_;
  std::vector<std::filesystem::path> path_;
};

// The development gateway as its own process on 127.0.0.1, port picked by
// itself and read from its "listening on" line. Its request log (stderr)
// goes to a file the test reads. Stopped with SIGTERM on destruction.
class DevGateway {
 public:
  // Starts it with `flags` added after "--port 0"; on failure Started() is
  // false and StartupError() says why.
  explicit DevGateway(std::vector<std::string> flags = {});
  ~DevGateway();
  DevGateway(const DevGateway&) = delete;
  DevGateway& operator=(const DevGateway&) = delete;

  bool Started() const { return !origin_.empty(); }
  const std::string& StartupError() const { return error_; }
  // "http://127.0.0.1:PORT" and that followed by "/v1".
  const std::string& Origin() const { return origin_; }
  std::string BaseURL() const { return origin_ + "/v1"; }
  // The request log so far.
  std::string Log() const;
  // Waits until the log holds `needle`; true when it does. The gateway logs
  // a request after answering it, so a caller that just got its answer may
  // have to wait a moment.
  bool WaitForLog(std::string_view needle, std::chrono::milliseconds timeout = 10s) const;

 private:
  testsupport::TempDir dir_;
  pid_t pid_ = -1;
  std::string origin_;
  std::string error_;
};

#ifdef TAVRIN_TOOLS_CACHE
// The npm cache of the real tools and its programs folder.
std::filesystem::path ToolsCache();
std::filesystem::path ToolsBin();
// Runs the installer for `kind` ("realtools" or "browser"), which returns
// at once when the setup test already installed everything. Empty on
// success, else a message with the installer's output.
std::string InstallRealTools(const std::string& kind);
#endif

// A secret as the development gateway's log shows it: its first 4
// characters, "…" and its last 2 (ASCII secrets of 16 characters or more).
std::string Redacted(std::string_view secret);

// The lines of `text` that contain `needle`.
std::vector<std::string> LinesWith(std::string_view text, std::string_view needle);

}  // namespace tavrin::e2e
