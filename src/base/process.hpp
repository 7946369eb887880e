// Child processes: start a program by its full path with an explicit
// argument list and environment, choose per stream whether the child shares
// ours, gets the null device or writes into a pipe we read, wait for it (with
// a deadline that kills it), and learn how it ended.
//
// Descriptors are opened close-on-exec, so a child sees only the three
// streams it was given. The child starts with the default disposition for
// SIGINT and SIGQUIT even when this process ignores them, so a tool run in
// the foreground still answers Ctrl+C on its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace tavrin::process {

// What one standard stream of the child is connected to.
enum class Stdio {
  Inherit,  // this process's own stream
  Null,     // the null device
  Pipe,     // a pipe: stdout/stderr are captured by Run, stdin is closed at once
};

// Everything needed to start one child.
struct Spec {
  std::filesystem::path path;     // full path of the executable; no PATH search
  std::vector<std::string> args;  // argument list, program name first
  std::vector<std::string> env;   // the child's whole environment, NAME=value
  Stdio in = Stdio::Inherit;
  Stdio out = Stdio::Inherit;
  Stdio err = Stdio::Inherit;
  // Windows only: the complete command line handed to CreateProcessW as it
  // stands, instead of quoting `args` (command-interpreter shims).
  std::optional<std::string> commandLine;
};

// How a child ended.
struct ExitStatus {
  int code = -1;   // exit code; -1 when the child was ended by a signal
  int signal = 0;  // the signal that ended it, 0 when it exited
  // True when the child exited by itself with code 0.
  bool Success() const { return signal == 0 && code == 0; }
  // The code a shell would report: the exit code, or 128 + the signal.
  int ShellCode() const { return signal != 0 ? 128 + signal : code; }
};

// The result of Run: how the child ended and what it wrote into its pipes.
struct Output {
  ExitStatus status;
  std::string out;  // captured stdout (Stdio::Pipe), at most maxOutput bytes
  std::string err;  // captured stderr (Stdio::Pipe), at most maxOutput bytes
};

// Options of Run.
struct RunOptions {
  // Bytes kept per captured stream; the rest is read and dropped, so the
  // child never blocks on a full pipe.
  std::size_t maxOutput = 1 << 20;
  // After the child has exited, how long to keep reading pipes that a
  // grandchild may still hold open; then they are closed and the run counts
  // as finished.
  std::chrono::milliseconds drainAfterExit{500};
};

class Child;

// Starts the child. Fails with the system's error naming the path, also
// when the file is missing or not executable: the error comes back here, not
// as an exit code.
Result<Child> Start(const Spec& spec);

// Starts the child, reads its piped streams while it runs and waits for it.
// When `ctx` ends first the child is killed and reaped, and Run fails with
// the context's error. A start failure is returned as Start's error. A
// non-zero exit is not an error: look at `status`.
Result<Output> Run(const Spec& spec, const Context& ctx = Context(), const RunOptions& opts = {});

// A started child. Move-only. Dropping a child that was not waited for does
// not kill it: a background thread reaps it when it ends, so no zombie stays.
class Child {
 public:
  Child();
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();

  // The operating system's process id, 0 for an empty handle.
  long Pid() const;

  // Blocks until the child ends and reaps it. Safe to call from another
  // thread than the one that started it, once. Fails when the wait fails or
  // the child was already waited for.
  Result<ExitStatus> Wait();

  // Waits until the child ends or `ctx` is done; in the latter case kills
  // the child, reaps it and fails with the context's error
  // (ErrDeadlineExceeded or ErrCanceled).
  Result<ExitStatus> Wait(const Context& ctx);

  // Ends the child at once (SIGKILL / TerminateProcess). No error when it
  // has already ended.
  void Kill();

  // Descriptors of the pipes asked for in the Spec (-1 otherwise); the
  // child's stdout and stderr ends are read by Run.
  int StdoutFd() const;
  int StderrFd() const;

  struct State;  // platform part

 private:
  explicit Child(std::shared_ptr<State> s);
  friend Result<Child> Start(const Spec& spec);
  friend Result<Output> Run(const Spec& spec, const Context& ctx, const RunOptions& opts);
  std::shared_ptr<State> s_;
};

// Runs the child in the foreground and waits for it. While it runs this
// process ignores the interrupt signals (SIGINT, SIGQUIT; Ctrl+C and
// Ctrl+Break on Windows) so that the child alone decides what Ctrl+C means;
// the previous handling is restored on every way out.
Result<ExitStatus> RunForeground(const Spec& spec);

// The process environment as NAME=value entries, in the system's order.
std::vector<std::string> Environ();

// The command line Windows programs split back into `args`: each argument
// quoted by the usual rules (quotes only when needed, backslashes doubled
// before a quote). Pure, so it is tested on every platform.
std::string WindowsCommandLine(const std::vector<std::string>& args);

}  // namespace tavrin::process
