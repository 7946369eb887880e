// The status command on a test environment: a scripted gateway transport,
// credentials and configuration files in temporary folders, and fake tools
// (or a fake version runner) where a test adds them.
#include "app/status.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/app.hpp"
#include "base/format.hpp"
#include "support/fake_tool.hpp"
#include "support/test_env.hpp"

namespace tavrin::app {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::FakeTool;
using testsupport::FakeToolOptions;
using testsupport::HeaderOf;
using testsupport::JsonReply;
using testsupport::kTestGateway;
using testsupport::TestEnv;
using Strings = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Reports show this as "tvk_…YZ", the first four and last two characters, so tests can look for
// the full text to detect a leak.
const std::string kKey = "tvk_live_0123456789abcdefghijklmnopqrstYZ";  // 40 characters
// The tvs_ start matters: a value like this in TAVRINHQ_API_KEY is reported as a device session,
// not as an API key.
const std::string kToken = "tvs_0123456789abcdefghijklmnop";

// What the table looks like when no tool is found and nothing is configured. A dash under
// CONFIGURED, as for claude and copilot, corresponds to null in the JSON form and differs from a
// plain "no".
const std::string kNoToolsTable =
    "TOOL      INSTALLED  VERSION  CONFIGURED\n"
    "claude    no         -        -\n"
    "copilot   no         -        -\n"
    "opencode  no         -        no\n"
    "pi        no         -        no\n";

// Remembers what had been flushed when someone looks.
class FlushRecorder : public std::stringbuf {
 public:
  // Returns a copy made under the lock, because the probe's handler may look from another thread
  // while the command is writing.
  std::string flushed() {
    std::lock_guard lock(mu_);
    return flushed_;
  }

 protected:
  // Flushing the stream that owns this buffer ends up here. The snapshot takes everything written
  // so far, so text that was written but not yet flushed is missing from flushed().
  int sync() override {
    std::lock_guard lock(mu_);
    flushed_ = str();
    return 0;
  }

 private:
  std::mutex mu_;
  std::string flushed_;
};

// A one-shot signal between threads, with a generous wait.
struct Latch {
  std::mutex mu;
  std::condition_variable cv;
  bool set = false;
  // The flag is never cleared, so a Wait that begins after Set returns at once and the order of
  // the two calls does not matter.
  void Set() {
    std::lock_guard lock(mu);
    set = true;
    cv.notify_all();
  }
  // Returns false if the time runs out first. The predicate also guards against spurious wake-ups.
  bool Wait(std::chrono::milliseconds d = 10s) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, d, [&] { return set; });
  }
};

// Holds one test environment whose gateway answers the probe successfully unless a test registers
// another reply or handler. The store helpers write the credentials file, run() executes the
// command in process, and probeLine() picks the probe result out of the text report.
class StatusTest : public ::testing::Test {
 protected:
  StatusTest() { t.transport->On("GET", "/v1/models", JsonReply(200, R"({"data":[]})")); }

  std::string base() const { return std::string(kTestGateway); }
  void storeKey(const std::string& baseURL) {
    t.WriteCredentials(Format(R"({"api_key":%s,"base_url":%s})", quote(kKey), quote(baseURL)));
  }
  // The client and device values stored here are the ones the text report prints on its "client:"
  // and "device:" lines.
  void storeSession(const std::string& baseURL) {
    t.WriteCredentials(
        Format(R"({"base_url":%s,"session":{"token":%s,"client_id":"tavrin-cli","device_label":"laptop"}})",
               quote(baseURL), quote(kToken)));
  }
  // Adds quotation marks but escapes nothing, so it suits only values without quotes, backslashes
  // or control characters.
  static std::string quote(const std::string& s) { return "\"" + s + "\""; }

  int run(const Strings& args) { return RunStatus(t.env, args); }
  // Gives an empty string when the report has no such line, for instance in JSON form.
  std::string probeLine() const {
    std::istringstream lines(t.out());
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("probe: ")) return line;
    return "";
  }
  // Counts requests to any path, so zero means that nothing at all was sent.
  std::size_t probes() const { return t.transport->Requests().size(); }

  TestEnv t;
};

TEST_F(StatusTest, StoredKeyTextReport) {
  storeKey(base());
  ASSERT_EQ(run({}), 0) << t.err();
  EXPECT_EQ(t.out(),
            "Using an API key\n"
            "source: saved login\n"
            "base_url: " +
                base() +
                "\n"
                "api_key: tvk_…YZ\n"
                "probe: ok\n"
                "\n" +
                kNoToolsTable);
  EXPECT_EQ(t.err(), "");
  auto reqs = t.transport->Requests("/v1/models");
  ASSERT_EQ(reqs.size(), 1u);
  // The request is found by the path /v1/models although only "/models" is appended, because the
  // base URL already ends in /v1.
  EXPECT_EQ(reqs[0].url, base() + "/models");
  EXPECT_EQ(HeaderOf(reqs[0], "Authorization"), "Bearer " + kKey);
}

TEST_F(StatusTest, StoredSessionWithIgnoredBaseURL) {
  storeSession(base());
  // Differs from the stored address, so the base_url line below shows which of the two was used.
  t.vars()["TAVRIN_BASE_URL"] = "http://127.0.0.1:1/v1";
  ASSERT_EQ(run({}), 0) << t.err();
  EXPECT_TRUE(t.err().starts_with("warning: TAVRIN_BASE_URL is ignored for a stored session")) << t.err();
  EXPECT_EQ(t.out(),
            "Signed in with a device session\n"
            "source: saved login\n"
            "base_url: " +
                base() +
                "\n"
                "kind: ide_session\n"
                "client: tavrin-cli\n"
                "device: laptop\n"
                "probe: ok\n"
                "\n" +
                kNoToolsTable);
  auto reqs = t.transport->Requests("/v1/models");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(HeaderOf(reqs[0], "Authorization"), "Bearer " + kToken);
}

// A token from the environment comes without the stored client and device details, so the report
// leaves the client line out.
TEST_F(StatusTest, SessionTokenFromEnvironment) {
  t.vars()["TAVRINHQ_API_KEY"] = kToken;
  ASSERT_EQ(run({}), 0) << t.err();
  EXPECT_TRUE(t.out().starts_with("Signed in with a device session\nsource: environment\n")) << t.out();
  EXPECT_EQ(t.out().find("client:"), std::string::npos);
  auto reqs = t.transport->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(HeaderOf(reqs[0], "Authorization"), "Bearer " + kToken);
}

TEST(StatusCredentialBlock, Cases) {
  auto session = [](std::string client, std::string device) {
    credentials::Creds c;
    // The query and fragment are there to be dropped: the expected block prints the address only
    // up to /v1.
    c.BaseURL = "https://gw.example/v1?x=1#f";
    c.Session.emplace();
    c.Session->Token = kToken;
    c.Session->ClientID = std::move(client);
    c.Session->DeviceLabel = std::move(device);
    return c;
  };
  credentials::Creds shortKey;
  // Too short to mask in part: showing both ends would give away much of it, so the expected line
  // is a lone ellipsis.
  shortKey.APIKey = "tvk_live_012345";  // 15 characters
  shortKey.BaseURL = "https://user:pw@gw.example/v1";
  struct Case {
    std::string name;
    credentials::Creds creds;
    std::string want;
  };
  // In the second case the bell and escape bytes vanish but the printable "[31m" stays. In the
  // third, 127 letters plus a two-byte é make 129 bytes; cutting at 128 would split the é, so the
  // whole character goes and 127 letters remain.
  const std::vector<Case> cases = {
      {"short key", shortKey,
       "Using an API key\nsource: environment\nbase_url: https://gw.example/v1\napi_key: …\n"},
      {"no device label, control characters in the client", session("cli\x07\x1b[31ment", ""),
       "Signed in with a device session\nsource: environment\nbase_url: https://gw.example/v1\n"
       "kind: ide_session\nclient: cli[31ment\n"},
      {"long fields capped at 128 bytes", session(std::string(200, 'c'), std::string(127, 'd') + "\xc3\xa9"),
       "Signed in with a device session\nsource: environment\nbase_url: https://gw.example/v1\n"
       "kind: ide_session\nclient: " +
           std::string(128, 'c') + "\ndevice: " + std::string(127, 'd') + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    WriteStatusCredentialBlock(out, "environment", c.creds);
    EXPECT_EQ(out.str(), c.want);
  }
}

// Pins which outcome wins. No error means "ok" even if the deadline has passed, and an invalid
// base URL is named as such even when expired is set; otherwise expired replaces the error's own
// text.
TEST(StatusProbeLine, Cases) {
  struct Case {
    std::string name;
    std::optional<Error> err;
    bool expired;
    std::string want;
  };
  // The timeout case reports the fixed "10s" even though the error says 300 ms. In the cleaned
  // case the key passed in is redacted, and so is another tvk_ value the function was not told
  // about. The cap of 512 applies to the reason alone, without "fail (" and the closing bracket.
  const std::vector<Case> cases = {
      {"ok", std::nullopt, false, "ok"},
      {"ok even when late", std::nullopt, true, "ok"},
      {"invalid base URL", Errorf("probe: %w", ErrInvalidBaseURL), true, "fail (invalid base URL)"},
      {"internal error", ErrProbeInternal, false, "fail (internal error)"},
      {"expired", Error("Get \"x\": operation timed out after 300 ms"), true,
       "fail (timed out after 10s)"},
      {"cleaned", Error("bad\x1b[0m key " + kKey + " tvk_other_0123"), false,
       "fail (bad[0m key [REDACTED] [REDACTED])"},
      {"capped", Error(std::string(600, 'e')), false, "fail (" + std::string(512, 'e') + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StatusProbeLine(c.err, c.expired, kKey), c.want);
  }
}

// Port, path and trailing slash survive; user, password, query and fragment do not. Text that is
// no URL gives no value instead of an error.
TEST(StatusProbeURL, DropsUserQueryAndFragment) {
  EXPECT_EQ(StatusProbeURL("https://u:p@gw.example:8443/v1/?q=1#x"), "https://gw.example:8443/v1/");
  EXPECT_EQ(StatusProbeURL("not a url"), std::nullopt);
}

TEST_F(StatusTest, RejectedKeyIsReportedRedacted) {
  storeKey(base());
  // The gateway echoes the key in its error body, which then becomes part of the probe's failure
  // text.
  t.transport->On("GET", "/v1/models", JsonReply(401, R"({"error":"unknown key )" + kKey + R"("})"));
  // A failed probe is a finding of the report, not a failure of the command, so the status stays
  // 0.
  ASSERT_EQ(run({}), 0) << t.err();
  EXPECT_TRUE(probeLine().starts_with("probe: fail (gateway probe failed: status 401")) << probeLine();
  EXPECT_NE(probeLine().find("[REDACTED]"), std::string::npos) << probeLine();
  EXPECT_EQ(t.out().find(kKey), std::string::npos);
}

TEST_F(StatusTest, InvalidBaseURLIsNotProbed) {
  storeKey("not a url");
  ASSERT_EQ(run({}), 0) << t.err();
  EXPECT_NE(t.out().find("base_url: (invalid base URL)\n"), std::string::npos) << t.out();
  EXPECT_EQ(probeLine(), "probe: fail (invalid base URL)");
  // The base URL is checked before any request is made, so the key is not sent anywhere.
  EXPECT_EQ(probes(), 0u);
}

TEST_F(StatusTest, GatewayThatNeverAnswersTimesOut) {
  // The transport holds the request until its context ends, as a server
  // that never answers does.
  storeKey(base());
  // Cooperative handler: it polls the context every 5 ms and returns the context's own error once
  // that has ended. The next test covers a handler that does not look.
  t.transport->OnHandler("GET", "/v1/models", [](const Context& ctx, const http::Request&) -> Result<http::Response> {
    while (!ctx.Done()) std::this_thread::sleep_for(5ms);
    return Fail(Errorf("Get \"x\": %w", *ctx.Err()));
  });
  // Shortens the wait so the test runs quickly. The reported text keeps saying 10s, because it
  // does not follow this setting.
  t.env.timeouts.statusProbe = 300ms;
  const auto start = Clock::now();
  ASSERT_EQ(run({}), 0) << t.err();
  // Far above the 300 ms limit, to leave room for a slow machine while still catching a probe that
  // hangs.
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(probeLine(), "probe: fail (timed out after 10s)");
  const auto limits = t.transport->Limits();
  ASSERT_EQ(limits.size(), 1u);
  ASSERT_TRUE(limits[0]);
  // At most, not equal: some of the time may already be used up when the transport sees the
  // request.
  EXPECT_LE(*limits[0], 300ms);
}

TEST_F(StatusTest, ProbeThatIgnoresItsDeadlineIsAbandoned) {
  storeKey(base());
  t.env.timeouts.statusProbe = 200ms;
  // Shared ownership, because the handler is still running after the command has returned.
  auto finished = std::make_shared<Latch>();
  t.transport->OnHandler("GET", "/v1/models",
                         [finished](const Context&, const http::Request&) -> Result<http::Response> {
                           // Ignores the context on purpose and sleeps well past the 200 ms limit.
                           std::this_thread::sleep_for(1500ms);
                           finished->Set();
                           return JsonReply(200, "{}");
                         });
  const auto start = Clock::now();
  ASSERT_EQ(run({"--json"}), 0) << t.err();
  // Less than the handler's 1500 ms sleep, so the command cannot have waited for the probe to
  // finish.
  EXPECT_LT(Clock::now() - start, 1400ms);
  EXPECT_NE(t.out().find(R"j("probe":"fail (timed out after 10s)")j"), std::string::npos) << t.out();
  // The late answer still has its slot to land in.
  EXPECT_TRUE(finished->Wait());
  // Set() runs before the handler returns, so this pause gives the late thread time to hand over
  // its answer before the test environment is torn down.
  std::this_thread::sleep_for(50ms);
}

TEST_F(StatusTest, CrashingProbe) {
  storeKey(base());
  t.transport->OnHandler("GET", "/v1/models", [](const Context&, const http::Request&) -> Result<http::Response> {
    // An exception must not escape the probe and end the program. It turns into a fixed text, and
    // "boom" is not shown.
    throw std::runtime_error("boom");
  });
  ASSERT_EQ(run({}), 0) << t.err();
  EXPECT_EQ(probeLine(), "probe: fail (internal error)");
}

TEST_F(StatusTest, JSONForm) {
  storeKey(base());
  FakeToolOptions o;
  o.stdoutText = "1.2 <b> & c\n";
  // The process's own PATH stays untouched; the tool is found only through the lookup set below.
  o.prependToPath = false;
  FakeTool claude("claude", o);
  // Searches the fake tool's folder alone, so tools installed on the machine running the test
  // cannot change the result. The path is captured as a string of its own.
  t.env.lookPath = [p = claude.dir().string()](std::string_view name) { return fs::LookPath(name, p); };
  // The real version runner, so the fake tool is actually started and its output read.
  t.env.runVersion = RunVersionCommand;
  // Configured without being installed: the two answers come from different places, and the
  // expected JSON has installed false next to configured "yes".
  t.homeDir.WriteFile(".config/opencode/opencode.json", R"({"provider":{"tavrin":{}}})");

  ASSERT_EQ(run({"--json"}), 0) << t.err();
  EXPECT_EQ(
      t.out(),
      R"({"kind":"key","source":"saved login","base_url":")" + base() +
          R"(","probe":"ok","tools":[)"
          R"({"name":"claude","installed":true,"version":"1.2 \u003cb\u003e \u0026 c","configured":null},)"
          R"({"name":"copilot","installed":false,"version":null,"configured":null},)"
          R"({"name":"opencode","installed":false,"version":null,"configured":"yes"},)"
          R"({"name":"pi","installed":false,"version":null,"configured":"no"}]})"
          "\n");
}

TEST_F(StatusTest, CredentialLinesComeBeforeTheProbe) {
  storeKey(base());
  // The environment's output stream writes into a buffer that remembers
  // what had been flushed.
  FlushRecorder buf;
  // Keeps the stream's own buffer so it can be put back; buf is local and is destroyed before the
  // environment that owns the stream.
  std::streambuf* const own = t.env.out.rdbuf(&buf);
  std::string seenDuringProbe;
  t.transport->OnHandler("GET", "/v1/models", [&](const Context&, const http::Request&) -> Result<http::Response> {
    // Taken while the probe is in progress, so it shows what a user would already see while
    // waiting for a slow gateway.
    seenDuringProbe = buf.flushed();
    return JsonReply(200, "{}");
  });
  const bool ok = Status(t.env, false).has_value();
  // Restored before the assertion, which may leave the test early and would otherwise let the
  // stream point to a dead buffer.
  t.env.out.rdbuf(own);
  ASSERT_TRUE(ok) << t.err();
  const std::string lines =
      "Using an API key\nsource: saved login\nbase_url: " + base() + "\napi_key: tvk_…YZ\n";
  EXPECT_EQ(seenDuringProbe, lines);
  EXPECT_EQ(buf.str(), lines + "probe: ok\n\n" + kNoToolsTable);
}

TEST_F(StatusTest, ProbeAndVersionsRunSideBySide) {
  // Each side waits for the other to have started: run one after the
  // other, both would give up.
  storeKey(base());
  // Finds claude only, so exactly one version command takes part in the meeting below.
  t.env.lookPath = [](std::string_view name) -> Result<stdfs::path> {
    if (name == "claude") return stdfs::path("/x/claude");
    return Fail(Error("not found"));
  };
  // Longer than the latch's 10 s wait, so if the two sides do not overlap, the latch gives up
  // first and the answer is "alone" instead of a version timeout.
  t.env.timeouts.version = 20s;
  auto versionStarted = std::make_shared<Latch>();
  auto probeStarted = std::make_shared<Latch>();
  t.env.runVersion = [=](const Context&, const stdfs::path&, const Strings&) -> Result<std::string> {
    // Each side signals before it waits. The other way round, both would wait for a signal that
    // neither had sent.
    versionStarted->Set();
    if (!probeStarted->Wait()) return Fail(Error("alone"));
    return std::string("claude 9\n");
  };
  t.transport->OnHandler("GET", "/v1/models", [=](const Context&, const http::Request&) -> Result<http::Response> {
    probeStarted->Set();
    if (!versionStarted->Wait()) return Fail(Error("alone"));
    return JsonReply(200, "{}");
  });
  ASSERT_EQ(run({}), 0) << t.err();
  EXPECT_EQ(probeLine(), "probe: ok");
  EXPECT_NE(t.out().find("claude    yes        claude 9"), std::string::npos) << t.out();
}

// Asking for help wins over an extra argument and is honoured even after "--", with status 0.
// Usage errors give 2, unlike the 1 of a command that fails later on.
TEST(StatusArguments, HelpAndUsageErrors) {
  struct Case {
    std::string name;
    Strings args;
    int status;
    std::string out, errStart;
  };
  // The tab in "a\tb" comes back as a visible escape, keeping the message on one line. An unknown
  // flag is named with a single dash however it was typed, and the usage text follows it.
  const std::vector<Case> cases = {
      {"help", {"--help"}, 0, kStatusUsage, ""},
      {"help after an extra argument", {"extra", "-h"}, 0, kStatusUsage, ""},
      {"help after --", {"--", "-help"}, 0, kStatusUsage, ""},
      {"extra argument", {"extra"}, 2, "", "status failed: unexpected argument \"extra\"\n"},
      {"extra after the flag", {"--json", "a\tb"}, 2, "", "status failed: unexpected argument \"a\\tb\"\n"},
      {"undefined flag", {"--bogus"}, 2, "", "flag provided but not defined: -bogus\n" + kStatusUsage},
      {"bad boolean", {"--json=maybe"}, 2, "", "invalid boolean value \"maybe\" for -json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestEnv t;
    // A usable key is present, so a failure here can only come from the arguments and not from a
    // missing login.
    t.vars()["TAVRINHQ_API_KEY"] = kKey;
    EXPECT_EQ(RunStatus(t.env, c.args), c.status);
    EXPECT_EQ(t.out(), c.out);
    // Only the start is compared, which lets a case leave out what follows, such as the text after
    // the bad boolean message.
    EXPECT_TRUE(t.err().starts_with(c.errStart)) << t.err();
    EXPECT_EQ(t.transport->Requests().size(), 0u);
  }
}

TEST(StatusUsage, Text) {
  EXPECT_TRUE(kStatusUsage.starts_with("Usage: tavrin status [--json]\n\nPrints the selected credential"));
  EXPECT_NE(kStatusUsage.find("\nsaved or a tvs_ token in TAVRINHQ_API_KEY.\n"), std::string::npos);
  EXPECT_NE(kStatusUsage.find(
                R"(           {"kind":"key","source":"saved login","base_url":"...","probe":"ok","tools":[)"
                "\n"),
            std::string::npos);
  EXPECT_TRUE(kStatusUsage.ends_with("status only reads files and\nnever prints the credential.\n"));
  // Pins the number of lines, so adding or removing one in the usage text means changing this
  // count too.
  EXPECT_EQ(std::count(kStatusUsage.begin(), kStatusUsage.end(), '\n'), 26);
}

TEST(StatusFailures, BeforeTheReport) {
  {
    TestEnv t;
    // With neither a file nor a variable the command fails with 1 and leaves standard output
    // empty.
    EXPECT_EQ(RunStatus(t.env, Strings{}), 1);
    EXPECT_EQ(t.err(), "status failed: not logged in\n");
    EXPECT_EQ(t.out(), "");
  }
  TestEnv t;
  t.WriteCredentials("{");
  // Even with --json the failure is plain text on standard error. Standard output stays empty, so
  // a script does not receive a partial object.
  EXPECT_EQ(RunStatus(t.env, Strings{"--json"}), 1);
  EXPECT_TRUE(t.err().starts_with("status failed: credentials file is malformed")) << t.err();
  EXPECT_EQ(t.out(), "");
  EXPECT_EQ(t.transport->Requests().size(), 0u);
}

TEST_F(StatusTest, ThroughTheDispatcher) {
  storeKey(base());
  // The dispatcher expects the command's name first, whereas RunStatus is given only the words
  // after it.
  EXPECT_EQ(app::Run(t.env, Strings{"status", "--json"}), 0) << t.err();
  const std::string out = t.out();
  EXPECT_TRUE(out.starts_with(R"({"kind":"key","source":"saved login",)")) << out;
  // A single line break means the JSON object is the entire output, with no text report or table
  // around it.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  EXPECT_EQ(out.find(kKey), std::string::npos);
}

}  // namespace
}  // namespace tavrin::app
