/*
 * Starts child processes for the tests, collects what they print and kills them when their time is
 * up. Sandbox turns its folders and variables into a ProcessSpec; RunProcess sends that child's
 * output to files and polls for its end, while TerminalProcess puts it on a pseudo-terminal that
 * is read only during the waiting calls. DevGateway keeps running beside them and is followed
 * through its output files. Children start in a process group whose id is their own pid, which is
 * what lets one kill reach their helpers as well.
 */
#include "e2e/harness/harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/fs.hpp"

extern char** environ;

namespace tavrin::e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path TavrinExe() { return TAVRIN_EXE; }

// Empty when the build has no gateway, which DevGateway's constructor turns into a startup error.
fs::path DevGatewayExe() {
#ifdef TAVRIN_DEVGATEWAY_EXE
  return TAVRIN_DEVGATEWAY_EXE;
#else
  return {};
#endif
}

fs::path SourceDir() { return TAVRIN_TEST_SOURCE_DIR; }

// Tries the folders in order and returns the first regular file that this process may execute;
// stat() follows symbolic links, so a link to a program counts. Empty and relative entries are
// skipped, which keeps the result independent of the current folder.
fs::path FindOnPath(std::string_view program, std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view dir = path.substr(start, end - start);
    if (!dir.empty() && dir.front() == '/') {
      fs::path candidate = fs::path(dir) / program;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    start = end + 1;
  }
  return {};
}

std::string ProcessResult::Describe() const {
  std::ostringstream s;
  // Tested first, because a child killed at its deadline normally has SIGKILL recorded in `signal`
  // as well.
  if (timedOut) {
    s << "killed after its time limit";
  } else if (signal != 0) {
    s << "ended by signal " << signal;
  } else {
    s << "exit code " << exitCode;
  }
  s << "\n--- stdout ---\n" << out << "\n--- stderr ---\n" << err << "\n---";
  return s.str();
}

namespace {

// argv and envp for exec, kept alive by the vectors of strings they point into.
struct ExecArgs {
  std::vector<std::string> strings;
  std::vector<char*> argv;
  std::vector<char*> envp;

  explicit ExecArgs(const ProcessSpec& spec) : strings() {
    strings.reserve(1 + spec.args.size() + spec.env.size());
    strings.push_back(spec.exe.filename().string());
    strings.insert(strings.end(), spec.args.begin(), spec.args.end());
    strings.insert(strings.end(), spec.env.begin(), spec.env.end());
    const std::size_t nargs = 1 + spec.args.size();
    // Pointers are taken only after the last string is in, since a growing vector would move the
    // strings and leave earlier pointers stale. With args {"login"} and two variables, strings 0
    // and 1 go to argv and 2 and 3 to envp.
    for (std::size_t i = 0; i < strings.size(); ++i) {
      (i < nargs ? argv : envp).push_back(strings[i].data());
    }
    // exec finds the end of both arrays by their null pointer.
    argv.push_back(nullptr);
    envp.push_back(nullptr);
  }
};

// Starts the child in a process group of its own with stdin from /dev/null
// and stdout/stderr into the given files; -1 with `error` set on failure.
pid_t SpawnToFiles(const ProcessSpec& spec, const fs::path& outFile, const fs::path& errFile,
                   std::string& error) {
  ExecArgs exec(spec);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order they were added, so the stream files are opened before the child
  // changes its folder.
  if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd.c_str());
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // Ignored signals and the signal mask survive exec. Without this reset, a child of a test runner
  // that ignores or blocks SIGTERM would do the same, and DevGateway's polite stop would have no
  // effect.
  for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Zero makes the child's pid its group id, so callers can hand that pid straight to KillGroup().
  posix_spawnattr_setpgroup(&attr, 0);
  // The attributes set above take effect only if their flags are given here.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, spec.exe.c_str(), &actions, &attr, exec.argv.data(), exec.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) {
    error = "cannot start " + spec.exe.string() + ": " + std::strerror(rc);
    return -1;
  }
  return pid;
}

void KillGroup(pid_t pgid) {
  // Without the guard, 0 would signal the tests' own process group, and the -1 of a failed start
  // would turn into process 1.
  if (pgid > 0) ::kill(-pgid, SIGKILL);
}

// Fills exit code / signal from a wait status.
void TakeStatus(int status, ProcessResult& r) {
  if (WIFEXITED(status)) {
    r.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
  }
}

// Waits for `pid` until the deadline; kills its group when it passes.
void WaitUntil(pid_t pid, Clock::time_point deadline, ProcessResult& r) {
  int status = 0;
  for (;;) {
    // waitpid has no time limit of its own, so the child is polled without blocking every 10 ms.
    pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) break;
    // When there is no such child to wait for, the result keeps its defaults: exit code -1 and no
    // signal.
    if (got < 0 && errno != EINTR) return;
    if (Clock::now() >= deadline) {
      r.timedOut = true;
      KillGroup(pid);
      // The killed child is still reaped, both to get its status and to leave no zombie; an
      // interrupted call is repeated.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  TakeStatus(status, r);
  // Helpers the child left behind in its group go with it.
  KillGroup(pid);
}

}  // namespace

ProcessResult RunProcess(const ProcessSpec& spec) {
  ProcessResult r;
  testsupport::TempDir streams;
  // With files in place of pipes, a child that prints a lot cannot block on a full pipe while
  // nothing reads it. They are read once, after the child has ended and before `streams` removes
  // the folder.
  const fs::path outFile = streams / "stdout", errFile = streams / "stderr";
  std::string error;
  pid_t pid = SpawnToFiles(spec, outFile, errFile, error);
  if (pid < 0) {
    r.exitCode = 127;
    r.err = error;
    return r;
  }
  WaitUntil(pid, Clock::now() + spec.timeout, r);
  r.out = tavrin::fs::ReadFile(outFile).value_or("");
  r.err = tavrin::fs::ReadFile(errFile).value_or("");
  return r;
}

TerminalProcess::TerminalProcess(const ProcessSpec& spec) {
  // Built before the fork, because allocating memory between fork and exec is not
  // async-signal-safe.
  ExecArgs exec(spec);
  int slave = -1;
  struct winsize size {};
  // A fixed size, so programs that wrap by width see the same 160 columns in each run.
  size.ws_row = 40;
  size.ws_col = 160;
  if (::openpty(&master_, &slave, nullptr, nullptr, &size) != 0) {
    output_ = std::string("openpty: ") + std::strerror(errno);
    return;
  }
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  const std::string cwd = spec.cwd.string();
  pid_t pid = ::fork();
  if (pid < 0) {
    output_ = std::string("fork: ") + std::strerror(errno);
    ::close(slave);
    return;
  }
  // setsid() makes the child leader of a new session and group. TIOCSCTTY needs that before the
  // slave can become its controlling terminal, and KillGroup(pid_) relies on it too.
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    // If the slave already is one of the descriptors 0 to 2, closing it would take a standard
    // stream away.
    if (slave > 2) ::close(slave);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
    // By this time Started() will be true in the parent, so a bad folder or a failed exec shows up
    // only as exit code 126 or 127 from Wait().
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(spec.exe.c_str(), exec.argv.data(), exec.envp.data());
    ::_exit(127);
  }
  ::close(slave);
  // The parent has closed its copy of the slave by now; as long as it held one, the master would
  // not report that the child's side is gone.
  pid_ = pid;
}

TerminalProcess::~TerminalProcess() {
  // After Wait() pid_ is -1, so this applies only to a child that was not waited for.
  if (pid_ > 0) {
    KillGroup(pid_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (master_ >= 0) ::close(master_);
}

bool TerminalProcess::readSome(std::chrono::milliseconds wait) {
  if (closed_ || master_ < 0) return false;
  struct pollfd p {};
  p.fd = master_;
  p.events = POLLIN;
  int n = ::poll(&p, 1, static_cast<int>(wait.count()));
  // True means the terminal is still open, not that anything arrived; a quiet interval ends here
  // as well.
  if (n <= 0) return true;
  char buf[4096];
  ssize_t got = ::read(master_, buf, sizeof buf);
  if (got <= 0) {
    // EIO: every process holding the terminal has closed it.
    if (got == 0 || errno != EINTR) closed_ = true;
    return !closed_;
  }
  for (ssize_t i = 0; i < got; ++i) {
    // Dropping single bytes also handles a "\r\n" that is split between two reads.
    if (buf[i] != '\r') output_.push_back(buf[i]);
  }
  return true;
}

bool TerminalProcess::WaitForOutput(std::string_view needle, std::chrono::milliseconds timeout) {
  return WaitUntil([needle](const std::string& out) { return out.find(needle) != std::string::npos; }, timeout);
}

// `done` is given all output since the start, so text that came in before the call satisfies it
// without another read.
bool TerminalProcess::WaitUntil(const std::function<bool(const std::string&)>& done,
                                std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done(output_)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // One read waits for 100 ms or the time left, whichever is shorter, so the deadline is noticed
    // promptly even when the child is silent.
    if (left <= 0ms || !readSome(std::min<std::chrono::milliseconds>(left, 100ms))) return done(output_);
  }
  return true;
}

ProcessResult TerminalProcess::Wait(std::chrono::milliseconds timeout) {
  ProcessResult r;
  if (pid_ <= 0) {
    r.exitCode = 127;
    r.err = output_;
    return r;
  }
  const auto deadline = Clock::now() + timeout;
  int status = 0;
  for (;;) {
    // Reading has to go on while waiting: a child that fills the terminal's buffer would block in
    // its write and not reach its end.
    readSome(20ms);
    pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) break;
    if (Clock::now() >= deadline) {
      r.timedOut = true;
      KillGroup(pid_);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
  }
  // What was written just before the end is still in the terminal.
  for (int i = 0; i < 100 && !closed_; ++i) {
    const std::size_t before = output_.size();
    readSome(50ms);
    if (output_.size() == before) break;
  }
  TakeStatus(status, r);
  KillGroup(pid_);
  // The system may reuse the id from now on, so the destructor must not signal it. Started() turns
  // false, and a second Wait() would report 127.
  pid_ = -1;
  r.out = output_;
  return r;
}

Sandbox::Sandbox() {
  for (const fs::path& dir : {home(), configDir(), workDir(), binDir(), root_ / "tmp"}) {
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
  }
  vars_["HOME"] = home().string();
  vars_["XDG_CONFIG_HOME"] = configDir().string();
  vars_["TMPDIR"] = (root_ / "tmp").string();
  vars_["LANG"] = "C.UTF-8";
  vars_["TERM"] = "dumb";
  // Everything the tests talk to is on the loopback interface.
  vars_["NO_PROXY"] = vars_["no_proxy"] = "127.0.0.1,localhost";
  // Sanitizer settings are the exception to the clean environment, so that instrumented children
  // follow the same options as the test program.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(name)) vars_[name] = v;
  }
}

fs::path Sandbox::credentialsPath() const { return configDir() / "tavrin" / "credentials.json"; }

// Affects only specs made afterwards, because Spec() copies the environment as it is at that
// moment.
void Sandbox::Set(const std::string& name, const std::string& value) { vars_[name] = value; }

void Sandbox::PrependPath(const fs::path& dir) { path_.insert(path_.begin(), dir); }

// The folder added last is searched first among the added ones: after PrependPath(a) and
// PrependPath(b) the order is the sandbox's bin, b, a, then the system folders.
std::string Sandbox::PathValue() const {
  std::string path = binDir().string();
  for (const fs::path& dir : path_) path += ":" + dir.string();
  // Node.js lives with the system's programs; nothing of the user's PATH.
  path += ":/usr/local/bin:/usr/bin:/bin";
  return path;
}

std::vector<std::string> Sandbox::Env() const {
  std::vector<std::string> env;
  env.push_back("PATH=" + PathValue());
  for (const auto& [name, value] : vars_) env.push_back(name + "=" + value);
  return env;
}

// The bin folder leads PATH, so a script named like a system program takes its place for the
// children.
fs::path Sandbox::WriteScript(const std::string& name, const std::string& body) const {
  return root_.WriteFile(binDir() / name, "#!/bin/sh\n" + body, 0700);
}

std::string Sandbox::Read(const fs::path& path) const { return tavrin::fs::ReadFile(path).value_or(""); }

ProcessSpec Sandbox::Spec(const fs::path& exe, std::vector<std::string> args, std::chrono::seconds timeout) const {
  ProcessSpec spec;
  spec.exe = exe;
  spec.args = std::move(args);
  spec.env = Env();
  spec.cwd = workDir();
  spec.timeout = timeout;
  return spec;
}

ProcessResult Sandbox::Tavrin(std::vector<std::string> args, std::chrono::seconds timeout) const {
  return RunProcess(Spec(TavrinExe(), std::move(args), timeout));
}

DevGateway::DevGateway(std::vector<std::string> flags) {
  if (DevGatewayExe().empty()) {
    error_ = "tavrin-devgateway was not built";
    return;
  }
  ProcessSpec spec;
  spec.exe = DevGatewayExe();
  spec.args = {"--port", "0"};
  spec.args.insert(spec.args.end(), flags.begin(), flags.end());
  spec.env = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(name)) spec.env.push_back(std::string(name) + "=" + v);
  }
  pid_ = SpawnToFiles(spec, dir_ / "stdout", dir_ / "stderr", error_);
  if (pid_ < 0) return;
  const auto deadline = Clock::now() + 15s;
  constexpr std::string_view kListening = "listening on ";
  while (Clock::now() < deadline) {
    std::string out = tavrin::fs::ReadFile(dir_ / "stdout").value_or("");
    if (auto at = out.find(kListening); at != std::string::npos) {
      auto end = out.find('\n', at);
      // The file may be read while the line is still being written; waiting for the newline keeps
      // a port number from being cut short.
      if (end != std::string::npos) {
        origin_ = out.substr(at + kListening.size(), end - at - kListening.size());
        return;
      }
    }
    int status = 0;
    // Catches an early exit without waiting out the 15 seconds. The child is reaped by this call,
    // so pid_ is cleared and the destructor leaves it alone.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "tavrin-devgateway exited at start:\n" + tavrin::fs::ReadFile(dir_ / "stderr").value_or("");
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
  // pid_ stays set although Started() is false, so the destructor still stops this silent process.
  error_ = "tavrin-devgateway printed no \"listening on\" line within 15 seconds:\n" +
           tavrin::fs::ReadFile(dir_ / "stderr").value_or("");
}

// Asks the gateway to stop and kills its whole group if it has not ended after five seconds. Its
// output folder is a member and is removed only after this body, when the process has gone.
DevGateway::~DevGateway() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = Clock::now() + 5s;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) != pid_) {
    if (Clock::now() >= deadline) {
      KillGroup(pid_);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
}

std::string DevGateway::Log() const { return tavrin::fs::ReadFile(dir_ / "stderr").value_or(""); }

bool DevGateway::WaitForLog(std::string_view needle, std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Looks before checking the clock, so even a timeout of zero examines the log once.
    if (Log().find(needle) != std::string::npos) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

#ifdef TAVRIN_TOOLS_CACHE
fs::path ToolsCache() { return TAVRIN_TOOLS_CACHE; }
fs::path ToolsBin() { return ToolsCache() / "node_modules" / ".bin"; }

std::string InstallRealTools(const std::string& kind) {
  ProcessSpec spec;
  spec.exe = TAVRIN_REALTOOLS_SCRIPT;
  spec.args = {kind, ToolsCache().string()};
  // npm and apt-get run as the machine has them set up (registry, CA).
  for (char** e = environ; *e != nullptr; ++e) spec.env.emplace_back(*e);
  // Replaces the default of 60 seconds, which a first installation over the network can easily
  // exceed.
  spec.timeout = 900s;
  ProcessResult r = RunProcess(spec);
  if (r.exitCode == 0) return "";
  return "what the " + kind + " tests need could not be installed (scripts/realtools.sh " + kind + " " +
         ToolsCache().string() + "), so they cannot run: " + r.Describe();
}
#endif

// Applies the gateway's rule separately instead of calling its code, so the two have to be changed
// together. "0123456789abcdef" has exactly 16 characters and becomes "0123…ef"; one character
// fewer leaves only "…".
std::string Redacted(std::string_view secret) {
  if (secret.size() < 16) return "…";
  return std::string(secret.substr(0, 4)) + "…" + std::string(secret.substr(secret.size() - 2));
}

std::vector<std::string> LinesWith(std::string_view text, std::string_view needle) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Strictly less, so a final newline adds no empty line, while a last line without a newline is
  // still examined.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.find(needle) != std::string_view::npos) lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace tavrin::e2e
