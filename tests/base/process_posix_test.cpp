/*
 * Runs real child processes, mainly short /bin/sh scripts, to check how they are started, fed,
 * captured, timed out and reaped. Run does the whole job and returns output and status together,
 * while Start gives a child that the test waits for, kills or drops itself. Several tests look
 * into /proc to see what the kernel knows about a process, which ties them to Linux. The last test
 * starts nothing and checks a pure function that builds Windows command lines.
 */
#include "base/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "support/temp_home.hpp"

namespace tavrin::process {
namespace {

using namespace std::chrono_literals;

// Standard input is empty and both outputs are captured, so a script cannot read from the terminal
// of the test run. PATH is the only variable by default, just enough for the shell to find tools
// such as cat and sleep.
Spec Shell(std::string script, std::vector<std::string> env = {"PATH=/usr/bin:/bin"}) {
  Spec s;
  s.path = "/bin/sh";
  s.args = {"sh", "-c", std::move(script)};
  s.env = std::move(env);
  s.in = Stdio::Null;
  s.out = Stdio::Pipe;
  s.err = Stdio::Pipe;
  return s;
}

TEST(Process, ReportsExitCodesAndSignals) {
  auto ok = process::Run(Shell("exit 0"));
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_TRUE(ok->status.Success());

  auto three = process::Run(Shell("exit 3"));
  ASSERT_TRUE(three);
  EXPECT_EQ(three->status.code, 3);
  EXPECT_EQ(three->status.ShellCode(), 3);
  EXPECT_FALSE(three->status.Success());

  // $$ is the shell's own process id, so the shell ends by a signal and has no exit code: code is
  // -1, and ShellCode() follows the shell convention of 128 plus the signal, here 128 + 15 = 143.
  auto killed = process::Run(Shell("kill -TERM $$"));
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->status.signal, SIGTERM);
  EXPECT_EQ(killed->status.code, -1);
  EXPECT_EQ(killed->status.ShellCode(), 128 + SIGTERM);
}

TEST(Process, PassesArgumentsAndExactlyTheGivenEnvironment) {
  Spec s;
  s.path = "/usr/bin/env";
  s.args = {"env"};
  s.env = {"A=1", "B=with space", "EMPTY="};
  s.out = Stdio::Pipe;
  auto r = process::Run(s);
  ASSERT_TRUE(r) << r.error().message();
  // env prints its whole environment, so an exact match also proves that nothing was inherited
  // from the test process.
  EXPECT_EQ(r->out, "A=1\nB=with space\nEMPTY=\n");

  s = Shell("printf '[%s]' \"$0\" \"$@\"");
  // sh -c takes the words after the script as $0, $1 and so on. The empty word and the bare * must
  // arrive as they are, which shows that no other shell has split or expanded them on the way.
  s.args = {"sh", "-c", "printf '[%s]' \"$0\" \"$@\"", "zero", "a b", "", "*"};
  auto withArgs = process::Run(s);
  ASSERT_TRUE(withArgs);
  EXPECT_EQ(withArgs->out, "[zero][a b][][*]");
}

TEST(Process, CapturesStdoutAndStderrSeparatelyWithACap) {
  auto r = process::Run(Shell("printf out; printf err >&2"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "out");
  EXPECT_EQ(r->err, "err");

  // The child writes far more than the cap and is never blocked by it.
  RunOptions opts;
  opts.maxOutput = 4096;
  // A pipe holds far less than 1,000,000 bytes. If reading simply stopped at 4096 with the pipe
  // left open, head would block and the shell would never get to exit 7.
  auto big = process::Run(Shell("head -c 1000000 /dev/zero; exit 7"), Context(), opts);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->out.size(), 4096u);
  EXPECT_EQ(big->status.code, 7);
}

TEST(Process, NullStdinReadsEndOfFile) {
  Spec s = Shell("cat; echo done");
  // If the child had an input that stays open, cat would wait forever; the timeout turns such a
  // hang into a failure.
  auto r = process::Run(s, Context().WithTimeout(20s));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->out, "done\n");
}

TEST(Process, DeadlineKillsTheChild) {
  auto start = std::chrono::steady_clock::now();
  auto r = process::Run(Shell("sleep 30"), Context().WithTimeout(200ms));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrDeadlineExceeded));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  // The same through Wait with a context.
  auto child = Start(Shell("sleep 30"));
  ASSERT_TRUE(child);
  // The id is noted before Wait, for use in the check after the child has been reaped.
  long pid = child->Pid();
  auto w = child->Wait(Context().WithTimeout(100ms));
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().is(ErrDeadlineExceeded));
  // Killed and reaped: the pid is no child of ours any more.
  EXPECT_EQ(::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG), -1);
}

TEST(Process, StopsReadingPipesAGrandchildKeepsOpen) {
  RunOptions opts;
  opts.drainAfterExit = 300ms;
  auto start = std::chrono::steady_clock::now();
  // The background sleep inherits the output pipes and holds them open for 8 seconds, so waiting
  // for end of file would take that long. drainAfterExit limits the reading once the shell itself
  // has ended, hence the bound of 6 seconds.
  auto r = process::Run(Shell("sleep 8 & echo hi"), Context(), opts);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "hi\n");
  EXPECT_TRUE(r->status.Success());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
}

TEST(Process, StartFailuresAreErrorsNotExitCodes) {
  testsupport::TempDir dir;
  auto plain = dir.WriteFile("not-executable", "#!/bin/sh\n", 0644);
  // A missing file, a file without execute permission and a directory: each fails at the exec step
  // in the child, and Run must still report it as an error with the path and not as an exit
  // status.
  for (std::filesystem::path p : {dir / "missing", plain, dir.path()}) {
    SCOPED_TRACE(p);
    Spec s;
    s.path = p;
    s.args = {"x"};
    auto r = process::Run(s);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("fork/exec " + p.string() + ": ")) << r.error().message();
  }
}

// The child's SigIgn mask from /proc, as printed by the kernel.
unsigned long ChildIgnoredSignals() {
  Spec s;
  s.path = "/bin/cat";
  s.args = {"cat", "/proc/self/status"};
  s.out = Stdio::Pipe;
  auto r = process::Run(s);
  EXPECT_TRUE(r);
  std::istringstream in(r ? r->out : "");
  std::string line;
  // The mask is hexadecimal, with signal n at bit n - 1: SIGINT, number 2, is 0x2. substr(7) skips
  // the label, and stoul skips the white space after it.
  while (std::getline(in, line))
    if (line.starts_with("SigIgn:")) return std::stoul(line.substr(7), nullptr, 16);
  ADD_FAILURE() << "no SigIgn line";
  return 0;
}

TEST(Process, ChildGetsDefaultInterruptHandlingEvenWhenWeIgnoreIt) {
  // An ignored signal stays ignored across exec, so without a reset in the child Ctrl-C would have
  // no effect on it. The old handlers are put back before the checks.
  auto oldInt = ::signal(SIGINT, SIG_IGN);
  auto oldQuit = ::signal(SIGQUIT, SIG_IGN);
  unsigned long ignored = ChildIgnoredSignals();
  ::signal(SIGINT, oldInt);
  ::signal(SIGQUIT, oldQuit);
  EXPECT_EQ(ignored & (1ul << (SIGINT - 1)), 0u);
  EXPECT_EQ(ignored & (1ul << (SIGQUIT - 1)), 0u);
}

TEST(Process, RunForegroundRestoresInterruptHandling) {
  Spec s = Shell("exit 5");
  s.out = Stdio::Null;
  s.err = Stdio::Null;
  auto r = RunForeground(s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, 5);
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);

  // A failed start must restore the handling too, although there was never a child to wait for.
  s.path = "/nonexistent/tool";
  EXPECT_FALSE(RunForeground(s));
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(Process, ChildSeesNoDescriptorsBeyondItsStreams) {
  // What the test runner itself leaves inheritable is not ours to judge.
  std::set<int> inheritable;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(e.path().filename().string());
    int flags = ::fcntl(fd, F_GETFD);
    // Only descriptors without close-on-exec reach the child, so these are the ones it may show
    // besides 0 to 2.
    if (flags >= 0 && !(flags & FD_CLOEXEC)) inheritable.insert(fd);
  }
  auto r = process::Run(Shell("ls /proc/$$/fd"));
  ASSERT_TRUE(r);
  std::istringstream in(r->out);
  for (int fd; in >> fd;) {
    if (fd <= 2) continue;
    EXPECT_TRUE(inheritable.count(fd)) << "leaked fd " << fd;
  }
}

TEST(Process, DroppedChildIsReapedInTheBackground) {
  long pid = 0;
  {
    auto child = Start(Shell("sleep 0.2"));
    ASSERT_TRUE(child);
    pid = child->Pid();
  }
  // No zombie: within a generous time the process entry disappears.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  // A zombie keeps its entry in /proc until it is reaped, so the entry going away proves that
  // someone has waited for the child.
  while (std::filesystem::exists("/proc/" + std::to_string(pid)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
}

TEST(Process, SecondWaitIsRefused) {
  auto child = Start(Shell("exit 0"));
  ASSERT_TRUE(child);
  EXPECT_TRUE(child->Wait());
  EXPECT_FALSE(child->Wait());
  // The system may have given the id to another process by now, so a signal sent to it could hit a
  // stranger.
  child->Kill();  // already reaped: must not signal anything
}

TEST(Process, Environ) {
  testsupport::ScopedEnv env("TAVRIN_PROCESS_TEST", "v=1");
  auto list = Environ();
  // The value contains an equals sign itself, so the entry must be carried whole.
  EXPECT_NE(std::find(list.begin(), list.end(), "TAVRIN_PROCESS_TEST=v=1"), list.end());
}

TEST(WindowsCommandLine, QuotesLikeTheCRuntimeSplits) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {{"tool", "plain"}, "tool plain"},
           {{"tool", ""}, "tool \"\""},
           {{"tool", "a b"}, "tool \"a b\""},
           {{"tool", "say \"hi\""}, R"(tool "say \"hi\"")"},
           {{"tool", R"(C:\dir\)"}, R"(tool C:\dir\)"},
           {{"tool", R"(C:\my dir\)"}, R"(tool "C:\my dir\\")"},
           {{"tool", R"(a\"b)"}, R"(tool "a\\\"b")"},
           {{"C:\\Program Files\\t.exe", "x"}, "\"C:\\Program Files\\t.exe\" x"},
       }) {
    EXPECT_EQ(WindowsCommandLine(c.args), c.want);
  }
}

}  // namespace
}  // namespace tavrin::process
