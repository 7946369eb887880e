// The tool inventory tests that need a POSIX shell as the fake tool (its
// environment from /proc, endless output, a process to kill) or a FIFO.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "app/status_tools_fixture.hpp"

namespace tavrin::app {
namespace {

using namespace std::chrono_literals;
using namespace statustest;
using testsupport::ScopedEnv;
using Strings = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

TEST_F(RunVersionCommandTest, CapturesStdoutWithNullStdinAndWithoutGatewayVariables) {
  // The call below takes no environment argument, so the variables are set in this process, where
  // a child would inherit them unless they are filtered out.
  ScopedEnv env("TAVRINHQ_API_KEY", kKey);
  env.Set("TAVRIN_BASE_URL", "http://127.0.0.1:9/v1");
  env.Set("STATUS_TEST_KEEP", "kept");
  FakeToolOptions o = Tool("claude 1.0\n");
  o.stderrText = "noise on stderr\n";
  // Any line on stdin would be a sign it is not the null device.
  o.extraScript = "tr '\\0' '\\n' < /proc/$$/environ > \"$b.fullenv\"; if read -r line; then exit 9; fi";
  FakeTool claude("claude", o);

  auto out = RunVersionCommand(Context().WithTimeout(10s), claude.path(), {"--version"});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, "claude 1.0\n");
  EXPECT_EQ(claude.Args(), Strings{"--version"});

  std::ifstream in(claude.dir() / ".claude.fullenv");
  std::string line;
  // This stays false if the dump is empty, could not be opened or lost every variable, so the
  // negative checks in the loop cannot pass on an environment that was never seen.
  bool kept = false;
  while (std::getline(in, line)) {
    EXPECT_FALSE(line.starts_with("TAVRIN_") || line.starts_with("TAVRINHQ_")) << line;
    kept = kept || line == "STATUS_TEST_KEEP=kept";
  }
  EXPECT_TRUE(kept);
}

TEST_F(RunVersionCommandTest, KeepsOnly4096Bytes) {
  FakeToolOptions o = Tool("");
  // Each turn prints 100 digits and a line feed, 101 bytes, so 100 turns give 10,100 bytes, well
  // over the cap. The run must still succeed: the surplus is dropped, not turned into an error.
  o.extraScript = "i=0; while [ $i -lt 100 ]; do printf '%0100d\\n' 0; i=$((i+1)); done";
  FakeTool chatty("chatty", o);
  auto out = RunVersionCommand(Context().WithTimeout(10s), chatty.path(), {"--version"});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->size(), 4096u);
}

TEST_F(RunVersionCommandTest, KillsAToolThatNeverExits) {
  const stdfs::path pidFile = tmp_ / "pid";
  FakeToolOptions o = Tool("");
  // exec replaces the shell with sleep under the same process id, so the id in the file names the
  // process that has to die. The version line goes out first, which shows that partial output does
  // not turn a timeout into a success.
  o.extraScript = "printf '%s' $$ > '" + pidFile.string() + "'; printf 'v1\\n'; exec sleep 60";
  FakeTool stuck("stuck", o);

  const auto start = Clock::now();
  auto out = RunVersionCommand(Context().WithTimeout(300ms), stuck.path(), {"--version"});
  const auto took = Clock::now() - start;
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().is(ErrDeadlineExceeded)) << out.error().message();
  EXPECT_LT(took, 5s);

  auto pid = tmp_.ReadFile("pid");
  ASSERT_TRUE(pid);
  // Signal 0 sends nothing and only asks whether the process exists. A killed child that has not
  // been waited for still exists as a zombie, so this also needs the child to have been reaped.
  EXPECT_NE(::kill(std::stoi(*pid), 0), 0) << "the tool is still running";
}

TEST_F(ConfiguredTest, ProviderConfiguredOnAFifo) {
  // Nobody writes to this FIFO: opening it must not hang.
  ASSERT_EQ(::mkfifo((home_ / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(ProviderConfigured(home_ / "fifo", "providers", "tavrin"), "unreadable");
}

TEST_F(CollectToolsTest, RealToolsOnTheSearchPath) {
  FakeTool claude("claude", Tool("\n\nclaude " + kKey + "\n"));
  FakeTool copilot("copilot", Tool("copilot 2.0\n", 1));
  FakeToolOptions blank = Tool("");
  // The 5000 line feeds fill the 4096 kept bytes, and the version text only starts at byte 5001.
  // What is kept holds blank lines alone, so the tool counts as installed but shows no version.
  blank.extraScript = "i=0; while [ $i -lt 5000 ]; do echo; i=$((i+1)); done; echo 'opencode 1.0'";
  FakeTool opencode("opencode", blank);
  FakeToolOptions stuck = Tool("");
  stuck.extraScript = "exec sleep 60";
  FakeTool pi("pi", stuck);
  t.env.lookPath = SearchOnly({&claude, &copilot, &opencode, &pi});
  t.env.runVersion = RunVersionCommand;
  t.env.timeouts.version = 500ms;

  const auto start = Clock::now();
  const auto rows = CollectTools(t.env, kKey);
  EXPECT_LT(Clock::now() - start, 5s);
  for (const ToolStatus& r : rows) EXPECT_TRUE(r.installed) << r.name;
  EXPECT_EQ(Row(rows, "claude").version, "claude [REDACTED]");
  EXPECT_FALSE(Row(rows, "copilot").version) << "a failing tool shows no version";
  EXPECT_FALSE(Row(rows, "opencode").version) << "only the first 4096 bytes count";
  EXPECT_FALSE(Row(rows, "pi").version) << "a stuck tool shows no version";
  EXPECT_EQ(claude.Args(), Strings{"--version"});
}

}  // namespace
}  // namespace tavrin::app
