// The tool inventory: version probes as real child processes (fake tools in
// temporary folders), configuration files in a temporary home, and the
// aligned table.
#include "app/status_tools.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/status_tools_fixture.hpp"
#include "support/fake_tool.hpp"
#include "support/temp_home.hpp"

namespace tavrin::app {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::FakeTool;
using testsupport::FakeToolOptions;
using testsupport::TempDir;
using Strings = std::vector<std::string>;
using Clock = std::chrono::steady_clock;
using namespace statustest;

// A variable is dropped when its name starts with TAVRIN_ or TAVRINHQ_, underscore included, so
// TAVRINX and a bare TAVRIN stay. Only the part before the equals sign counts, which keeps
// X=TAVRIN_Y. An entry without an equals sign passes through, and the order of the remaining
// entries is unchanged.
TEST(VersionCommandEnv, DropsGatewayVariablesOnly) {
  const Strings env = {"PATH=/bin",         "TAVRINHQ_API_KEY=k", "TAVRIN_BASE_URL=u", "TAVRINX=1",
                       "tavrin_base_url=u", "Tavrinhq_Api_Key=k", "NOEQUALS",          "HOME=/h",
                       "TAVRIN=bare",       "X=TAVRIN_Y"};
  EXPECT_EQ(VersionCommandEnv(env, OS::kLinux),
            (Strings{"PATH=/bin", "TAVRINX=1", "tavrin_base_url=u", "Tavrinhq_Api_Key=k", "NOEQUALS",
                     "HOME=/h", "TAVRIN=bare", "X=TAVRIN_Y"}));
  // Windows treats names without regard to case, so every spelling goes.
  EXPECT_EQ(VersionCommandEnv(env, OS::kWindows),
            (Strings{"PATH=/bin", "TAVRINX=1", "NOEQUALS", "HOME=/h", "TAVRIN=bare", "X=TAVRIN_Y"}));
}

TEST(CappedWriter, KeepsTheFirstBytesAndTakesEverything) {
  // With a limit of 5, "abc" fits, "defgh" adds only "de" and "ij" adds nothing. Each call still
  // reports the full length it was given, so a caller never sees a short write and can keep
  // draining the tool's output.
  CappedWriter w(5);
  EXPECT_EQ(w.Write("abc"), 3u);
  EXPECT_EQ(w.Write("defgh"), 5u);
  EXPECT_EQ(w.Write("ij"), 2u);
  EXPECT_EQ(w.Bytes(), "abcde");
}

TEST(FirstVersionLine, Cases) {
  // A plain cut at 40 bytes would keep two of the last character's three bytes and leave invalid
  // UTF-8. The cut has to move back to byte 38.
  const std::string euro40 = std::string(38, 'v') + "\xe2\x82\xac";  // 41 bytes, the last character 3 bytes
  struct Case {
    std::string name, output;
    std::optional<std::string> want;
  };
  // The line that counts is the first one with something left after trimming and after discounting
  // control characters. In the redaction case "tool " and the 28-byte key make 33 bytes, below the
  // cap of 40, so only redaction can remove the key. Empty or blank output gives no value instead
  // of an empty string.
  const std::vector<Case> cases = {
      {"first line", "claude 1.2.3\nsecond\n", "claude 1.2.3"},
      {"blank lines first, trimmed", "\n  \n\t\r\n   opencode 0.9  \r\nnext\n", "opencode 0.9"},
      {"no line feed at all", "pi 0.1", "pi 0.1"},
      {"only control characters are skipped", "\x1b\x07\nv2\n", "v2"},
      {"capped at 40 bytes", std::string(50, 'a') + "\n", std::string(40, 'a')},
      {"cut before a split character", euro40, std::string(38, 'v')},
      {"the secret is redacted", "tool " + kKey + "\n", "tool [REDACTED]"},
      {"nothing usable", " \n\t\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FirstVersionLine(c.output, kKey), c.want);
  }
}

TEST_F(RunVersionCommandTest, FailuresGiveNoOutput) {
  // The tool prints a plausible version and then exits with 3. The exit status decides, so the
  // text is discarded and the caller gets only the error.
  FakeTool failing("failing", Tool("failing 1.0\n", 3));
  auto out = RunVersionCommand(Context().WithTimeout(10s), failing.path(), {"--version"});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "exit status 3");

  auto missing = RunVersionCommand(Context().WithTimeout(10s), tmp_ / "nothing-here", {"--version"});
  EXPECT_FALSE(missing);
}

TEST(ToolVersions, NoToolsStartNothing) {
  std::atomic<int> calls = 0;
  const VersionRunner runner = [&](const Context&, const stdfs::path&, const Strings&) -> Result<std::string> {
    ++calls;
    return std::string("x");
  };
  EXPECT_TRUE(ToolVersions({}, kKey, 2s, runner).empty());
  EXPECT_EQ(calls, 0);
}

TEST(ToolVersions, AsksAllToolsAtOnce) {
  // Every probe waits for all four to have started: only probes that run
  // side by side all get past it.
  struct Barrier {
    // mu guards arrived. The count only grows, so a probe that wakes late still finds the
    // condition met.
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
  };
  // The runner holds the barrier by shared pointer, so the barrier lives as long as a copy of the
  // runner does, even in a probe that outlasts the call.
  auto barrier = std::make_shared<Barrier>();
  const VersionRunner runner = [barrier](const Context&, const stdfs::path& exe,
                                        const Strings& args) -> Result<std::string> {
    EXPECT_EQ(args, Strings{"--version"});
    std::unique_lock lock(barrier->mu);
    ++barrier->arrived;
    barrier->cv.notify_all();
    // The 10 s wait is shorter than the 20 s limit given to ToolVersions. If probes ran in
    // sequence, the first would fail here with a telling message and its entry would be missing
    // from the result.
    if (!barrier->cv.wait_for(lock, 10s, [&] { return barrier->arrived >= 4; }))
      return Fail(Error("probes ran one after another"));
    return exe.filename().string() + " 1.0\n";
  };
  const std::map<std::string, stdfs::path> installed = {
      {"claude", "/x/claude"}, {"copilot", "/x/copilot"}, {"opencode", "/x/opencode"}, {"pi", "/x/pi"}};
  const auto versions = ToolVersions(installed, kKey, 20s, runner);
  EXPECT_EQ(versions, (std::map<std::string, std::string>{{"claude", "claude 1.0"},
                                                          {"copilot", "copilot 1.0"},
                                                          {"opencode", "opencode 1.0"},
                                                          {"pi", "pi 1.0"}}));
}

TEST(ToolVersions, StopsWaitingAtTheCollectionDeadline) {
  // A runner that ignores its deadline: the inventory still ends at limit
  // + 750 ms, and the late answer lands in a queue that is still alive.
  auto released = std::make_shared<std::atomic<bool>>(false);
  const VersionRunner runner = [released](const Context&, const stdfs::path& exe,
                                         const Strings&) -> Result<std::string> {
    if (exe == "/x/slow") {
      std::this_thread::sleep_for(2500ms);
      released->store(true);
    }
    // A throwing runner must cost only its own entry: pi is absent from the result, while copilot
    // still reports v9 and the process goes on.
    if (exe == "/x/broken") throw std::runtime_error("boom");
    return std::string("\n  v9 \n");
  };
  const auto start = Clock::now();
  const auto versions =
      ToolVersions({{"claude", "/x/slow"}, {"copilot", "/x/ok"}, {"pi", "/x/broken"}}, kKey, 250ms, runner);
  const auto took = Clock::now() - start;
  EXPECT_EQ(versions, (std::map<std::string, std::string>{{"copilot", "v9"}}));
  // The limit of 250 ms plus 750 ms gives about 1000 ms. The lower bound leaves 100 ms of
  // tolerance, and the upper bound lies below the slow runner's 2500 ms sleep, so a call that
  // waited for that runner would fail.
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 2400ms);
  // Let the late probe post while this test still runs, so a probe writing
  // into freed memory shows up here.
  for (int i = 0; i < 100 && !released->load(); ++i) std::this_thread::sleep_for(50ms);
  // The flag is set before the runner returns, so the probe may still have its answer to post when
  // the loop ends. This pause gives it time to do so.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(released->load());
}

TEST_F(ConfiguredTest, ProviderConfiguredCases) {
  struct Case {
    std::string name, content, want;
  };
  const std::string big = R"({"providers":{"tavrin":{}}})";
  // What counts is that the key exists inside an object; its value does not matter, so null is a
  // "yes". A well-formed file without the key is "no", and text that is not one strict JSON object
  // is "unreadable". The two size cases differ by one space: the JSON takes 27 bytes, so 1,048,549
  // spaces reach exactly 1 MiB and one more crosses the limit although the JSON stays valid.
  const std::vector<Case> cases = {
      {"provider present", R"({"providers":{"tavrin":{"x":1}},"other":2})", "yes"},
      {"provider present as null", R"({"providers":{"tavrin":null}})", "yes"},
      {"other providers only", R"({"providers":{"openai":{}}})", "no"},
      {"section is an array", R"({"providers":["tavrin"]})", "no"},
      {"section is null", R"({"providers":null})", "no"},
      {"section missing", R"({"tavrin":{}})", "no"},
      {"not JSON", "{providers", "unreadable"},
      {"comments", "// mine\n{\"providers\":{\"tavrin\":{}}}", "unreadable"},
      {"top-level array", R"([{"providers":{"tavrin":{}}}])", "unreadable"},
      {"empty file", "", "unreadable"},
      {"trailing data", big + " x", "unreadable"},
      {"exactly 1 MiB", big + std::string(1048576 - big.size(), ' '), "yes"},
      {"over 1 MiB", big + std::string(1048577 - big.size(), ' '), "unreadable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProviderConfigured(file("models.json", c.content), "providers", "tavrin"), c.want);
  }
}

TEST_F(ConfiguredTest, ProviderConfiguredOnOddPaths) {
  // A missing file or a missing parent folder means not configured, hence "no". "unreadable" is
  // for a path that is empty or leads to something other than a regular file.
  EXPECT_EQ(ProviderConfigured(home_ / "missing.json", "providers", "tavrin"), "no");
  EXPECT_EQ(ProviderConfigured(home_ / "no-dir" / "models.json", "providers", "tavrin"), "no");
  EXPECT_EQ(ProviderConfigured("", "providers", "tavrin"), "unreadable");
  stdfs::create_directories(home_ / "adir");
  EXPECT_EQ(ProviderConfigured(home_ / "adir", "providers", "tavrin"), "unreadable");
  // A symbolic link to a regular file is read through.
  if (!testsupport::CanSymlink()) GTEST_SKIP() << "no symbolic links here";
  // This part comes last because the skip above ends the test on machines that cannot create
  // links; the checks before it still run there.
  const stdfs::path target = file("real.json", R"({"providers":{"tavrin":{}}})");
  stdfs::create_symlink(target, home_ / "link.json");
  EXPECT_EQ(ProviderConfigured(home_ / "link.json", "providers", "tavrin"), "yes");
}

TEST_F(ConfiguredTest, OpencodeConfigured) {
  auto opencodeConfigured = [this] { return OpencodeConfigured({}, homeDir_); };
  EXPECT_EQ(opencodeConfigured(), "no");
  file(".config/opencode/opencode.json", R"({"provider":{"tavrin":{"npm":"x"}}})");
  EXPECT_EQ(opencodeConfigured(), "yes");
  // OpenCode's section is called "provider", in the singular. The plural used in Pi's file must
  // not match here.
  file(".config/opencode/opencode.json", R"({"providers":{"tavrin":{}}})");
  EXPECT_EQ(opencodeConfigured(), "no");
  // OpenCode may read the .jsonc instead, which this reader cannot judge.
  file(".config/opencode/opencode.json", R"({"provider":{"tavrin":{}}})");
  // The mere presence of this file decides the answer: it holds valid JSON, and the .json beside
  // it does contain the entry, yet the result is no longer "yes".
  file(".config/opencode/opencode.jsonc", "{}");
  EXPECT_EQ(opencodeConfigured(), "unsupported file");

  // The variables name the folder before the home folder does.
  file("xdg/opencode/opencode.json", R"({"provider":{"tavrin":{}}})");
  // The .jsonc from the previous step still lies under .config, so falling back to the home folder
  // would give "unsupported file". A "yes" can only come from the xdg folder.
  EXPECT_EQ(OpencodeConfigured({{"XDG_CONFIG_HOME", (home_ / "xdg").string()}}, homeDir_), "yes");
}

TEST_F(ConfiguredTest, PiConfigured) {
  auto path = PiModelsPath(homeDir_);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, home_.path() / ".pi" / "agent" / "models.json");
  EXPECT_EQ(PiConfigured(homeDir_), "no");
  file(".pi/agent/models.json", R"({"providers":{"tavrin":{"baseUrl":"u"}}})");
  EXPECT_EQ(PiConfigured(homeDir_), "yes");

  // Without a home folder there is no path to look at. That is reported as "unreadable" and not as
  // "no", since nothing is known about the configuration.
  const fs::HomeDirFunc noHome = []() -> Result<stdfs::path> { return Fail(Error("no home")); };
  EXPECT_FALSE(PiModelsPath(noHome));
  EXPECT_EQ(PiConfigured(noHome), "unreadable");
}

// A column is as wide as its widest cell, header included, plus two spaces: "opencode" has 8
// characters, so the second column starts at offset 10. The last column gets no padding, so lines
// carry no trailing spaces. An absent value and an empty string both print as "-".
TEST(WriteToolsTable, AlignsColumns) {
  const std::vector<ToolStatus> rows = {
      {"claude", true, "1.0", std::nullopt},
      {"copilot", false, std::nullopt, std::nullopt},
      {"opencode", true, std::nullopt, "no"},
      {"pi", false, "", "yes"},
  };
  std::ostringstream out;
  ASSERT_TRUE(WriteToolsTable(out, rows));
  EXPECT_EQ(out.str(),
            "TOOL      INSTALLED  VERSION  CONFIGURED\n"
            "claude    yes        1.0      -\n"
            "copilot   no         -        -\n"
            "opencode  yes        -        no\n"
            "pi        no         -        yes\n");
}

// The version is one ASCII letter and eight two-byte characters: 9 characters in 17 bytes. The
// column is 9 + 2 = 11 wide, which puts four spaces after "VERSION"; counting bytes would give
// twelve.
TEST(WriteToolsTable, WidthsCountCharacters) {
  const std::vector<ToolStatus> rows = {
      {"claude", true, "v\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
       std::nullopt},  // 9 characters
      {"pi", false, std::nullopt, "unsupported file"},
  };
  std::ostringstream out;
  ASSERT_TRUE(WriteToolsTable(out, rows));
  EXPECT_EQ(out.str(),
            "TOOL    INSTALLED  VERSION    CONFIGURED\n"
            "claude  yes        v\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9  -\n"
            "pi      no         -          unsupported file\n");
}

TEST(WriteToolsTable, ReportsAFailingWriter) {
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  EXPECT_FALSE(WriteToolsTable(out, UnknownTools()));
}

TEST_F(CollectToolsTest, NothingInstalled) {
  TempDir empty;
  t.env.lookPath = [p = empty.path().string()](std::string_view name) { return fs::LookPath(name, p); };
  t.env.runVersion = [](const Context&, const stdfs::path&, const Strings&) -> Result<std::string> {
    ADD_FAILURE() << "no tool should be started";
    return std::string();
  };
  // Configuration is judged apart from installation: the last row says "yes" although no tool is
  // found. The first two rows carry no configured value at all, which differs from a "no".
  t.homeDir.WriteFile(".pi/agent/models.json", R"({"providers":{"tavrin":{}}})");
  const auto rows = CollectTools(t.env, kKey);
  ASSERT_EQ(rows.size(), 4u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].name, kToolNames[i]);
    EXPECT_FALSE(rows[i].installed);
    EXPECT_FALSE(rows[i].version);
  }
  EXPECT_FALSE(rows[0].configured);
  EXPECT_FALSE(rows[1].configured);
  EXPECT_EQ(rows[2].configured, "no");
  EXPECT_EQ(rows[3].configured, "yes");
}

TEST_F(CollectToolsTest, ACrashInsideGivesUnknownRows) {
  // The throw happens during the search, before any row could be completed. The caller still gets
  // all four names in the usual order, so the table keeps its shape, and even configured is left
  // without a value.
  t.env.lookPath = [](std::string_view) -> Result<stdfs::path> { throw std::runtime_error("boom"); };
  const auto rows = CollectToolsSafely(t.env, kKey);
  ASSERT_EQ(rows.size(), 4u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].name, kToolNames[i]);
    EXPECT_FALSE(rows[i].installed);
    EXPECT_FALSE(rows[i].version);
    EXPECT_FALSE(rows[i].configured);
  }
}

}  // namespace
}  // namespace tavrin::app
