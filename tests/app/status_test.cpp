// The status command against a fake gateway on 127.0.0.1, credentials in a
// temporary home and fake tools as real child processes.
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
#include "support/capture.hpp"
#include "support/fake_gateway.hpp"
#include "support/fake_tool.hpp"
#include "support/temp_home.hpp"

namespace tavrin::app {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::FakeGateway;
using testsupport::FakeTool;
using testsupport::FakeToolOptions;
using testsupport::Reply;
using testsupport::TempDir;
using testsupport::TempHome;
using Strings = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

const std::string kKey = "tvk_live_0123456789abcdefghijklmnopqrstYZ";  // 40 characters
const std::string kToken = "tvs_0123456789abcdefghijklmnop";

const std::string kNoToolsTable =
    "TOOL      INSTALLED  VERSION  CONFIGURED\n"
    "claude    no         -        -\n"
    "copilot   no         -        -\n"
    "opencode  no         -        no\n"
    "pi        no         -        no\n";

// Remembers what had been flushed when someone looks.
class FlushRecorder : public std::stringbuf {
 public:
  std::string flushed() {
    std::lock_guard lock(mu_);
    return flushed_;
  }

 protected:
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
  void Set() {
    std::lock_guard lock(mu);
    set = true;
    cv.notify_all();
  }
  bool Wait(std::chrono::milliseconds d = 10s) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, d, [&] { return set; });
  }
};

class StatusTest : public ::testing::Test {
 protected:
  StatusTest()
      : look_(toolLookPath),
        runner_(versionRunner),
        timeout_(versionTimeout),
        probeTimeout_(statusProbeTimeout) {
    // Tools installed on this machine never show up unless a test adds them.
    toolLookPath = [p = noTools_.path().string()](const std::string& name) { return fs::LookPath(name, p); };
    gw_.On("GET", "/v1/models", Reply::Json(200, R"({"data":[]})"));
  }
  ~StatusTest() override {
    toolLookPath = look_;
    versionRunner = runner_;
    versionTimeout = timeout_;
    statusProbeTimeout = probeTimeout_;
  }

  std::string base() const { return gw_.baseURL() + "/v1"; }
  void storeKey(const std::string& baseURL) {
    home_.WriteCredentials(Format(R"({"api_key":%s,"base_url":%s})", quote(kKey), quote(baseURL)));
  }
  void storeSession(const std::string& baseURL) {
    home_.WriteCredentials(
        Format(R"({"base_url":%s,"session":{"token":%s,"client_id":"tavrin-cli","device_label":"laptop"}})",
               quote(baseURL), quote(kToken)));
  }
  static std::string quote(const std::string& s) { return "\"" + s + "\""; }

  int run(const Strings& args, const EnvMap* env = nullptr, const gateway::ProbeFunc& probe = {}) {
    out_.str("");
    err_.str("");
    return runStatusWith(args, out_, err_, env, nullptr, probe);
  }
  std::string probeLine() {
    std::istringstream lines(out_.str());
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("probe: ")) return line;
    return "";
  }

  TempHome home_;
  FakeGateway gw_;
  TempDir noTools_;
  std::ostringstream out_, err_;

 private:
  ToolLookPathFunc look_;
  VersionRunnerFunc runner_;
  std::chrono::nanoseconds timeout_, probeTimeout_;
};

TEST_F(StatusTest, StoredKeyTextReport) {
  storeKey(base());
  ASSERT_EQ(run({}), 0) << err_.str();
  EXPECT_EQ(out_.str(),
            "Using an API key\n"
            "source: saved login\n"
            "base_url: " +
                base() +
                "\n"
                "api_key: tvk_…YZ\n"
                "probe: ok\n"
                "\n" +
                kNoToolsTable);
  EXPECT_EQ(err_.str(), "");
  auto reqs = gw_.Requests("/v1/models");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer " + kKey);
}

TEST_F(StatusTest, StoredSessionWithIgnoredBaseURL) {
  storeSession(base());
  EnvMap env = home_.env();
  env["TAVRIN_BASE_URL"] = "http://127.0.0.1:1/v1";
  ASSERT_EQ(run({}, &env), 0) << err_.str();
  EXPECT_TRUE(err_.str().starts_with("warning: TAVRIN_BASE_URL is ignored for a stored session"))
      << err_.str();
  EXPECT_EQ(out_.str(),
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
  ASSERT_EQ(gw_.Count("/v1/models"), 1u);
  EXPECT_EQ(gw_.Requests("/v1/models")[0].header("Authorization"), "Bearer " + kToken);
}

TEST_F(StatusTest, SessionTokenFromEnvironment) {
  EnvMap env = home_.env();
  env["TAVRINHQ_API_KEY"] = kToken;
  std::string probedSecret;
  gateway::ProbeFunc probe = [&](const Context&, std::string_view, std::string_view secret,
                        const http::Client*) -> Result<void> {
    probedSecret = secret;
    return {};
  };
  ASSERT_EQ(run({}, &env, probe), 0) << err_.str();
  EXPECT_TRUE(out_.str().starts_with("Signed in with a device session\nsource: environment\n")) << out_.str();
  EXPECT_EQ(out_.str().find("client:"), std::string::npos);
  EXPECT_EQ(probedSecret, kToken);
}

TEST(StatusCredentialBlock, Cases) {
  auto session = [](std::string client, std::string device) {
    credentials::Creds c;
    c.BaseURL = "https://gw.example/v1?x=1#f";
    c.Session.emplace();
    c.Session->Token = kToken;
    c.Session->ClientID = std::move(client);
    c.Session->DeviceLabel = std::move(device);
    return c;
  };
  credentials::Creds shortKey;
  shortKey.APIKey = "tvk_live_012345";  // 15 characters
  shortKey.BaseURL = "https://user:pw@gw.example/v1";
  struct Case {
    std::string name;
    credentials::Creds creds;
    std::string want;
  };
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
    writeStatusCredentialBlock(out, "environment", c.creds);
    EXPECT_EQ(out.str(), c.want);
  }
}

TEST(StatusProbeLine, Cases) {
  struct Case {
    std::string name;
    std::optional<Error> err;
    bool expired;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"ok", std::nullopt, false, "ok"},
      {"ok even when late", std::nullopt, true, "ok"},
      {"invalid base URL", Errorf("probe: %w", errInvalidBaseURL), true, "fail (invalid base URL)"},
      {"internal error", errProbeInternal, false, "fail (internal error)"},
      {"expired", Error("Get \"x\": operation timed out after 300 ms"), true,
       "fail (timed out after 10s)"},
      {"cleaned", Error("bad\x1b[0m key " + kKey + " tvk_other_0123"), false,
       "fail (bad[0m key [REDACTED] [REDACTED])"},
      {"capped", Error(std::string(600, 'e')), false, "fail (" + std::string(512, 'e') + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(statusProbeLine(c.err, c.expired, kKey), c.want);
  }
}

TEST(StatusProbeURL, DropsUserQueryAndFragment) {
  EXPECT_EQ(statusProbeURL("https://u:p@gw.example:8443/v1/?q=1#x"), "https://gw.example:8443/v1/");
  EXPECT_EQ(statusProbeURL("not a url"), std::nullopt);
}

TEST_F(StatusTest, RejectedKeyIsReportedRedacted) {
  storeKey(base());
  gw_.On("GET", "/v1/models", Reply::Json(401, R"({"error":"unknown key )" + kKey + R"("})"));
  ASSERT_EQ(run({}), 0) << err_.str();
  EXPECT_TRUE(probeLine().starts_with("probe: fail (gateway probe failed: status 401")) << probeLine();
  EXPECT_NE(probeLine().find("[REDACTED]"), std::string::npos) << probeLine();
  EXPECT_EQ(out_.str().find(kKey), std::string::npos);
}

TEST_F(StatusTest, InvalidBaseURLIsNotProbed) {
  storeKey("not a url");
  std::atomic<int> calls = 0;
  gateway::ProbeFunc probe = [&](const Context&, std::string_view, std::string_view,
                        const http::Client*) -> Result<void> {
    ++calls;
    return {};
  };
  ASSERT_EQ(run({}, nullptr, probe), 0) << err_.str();
  EXPECT_NE(out_.str().find("base_url: (invalid base URL)\n"), std::string::npos) << out_.str();
  EXPECT_EQ(probeLine(), "probe: fail (invalid base URL)");
  EXPECT_EQ(calls, 0);
}

TEST_F(StatusTest, GatewayThatNeverAnswersTimesOut) {
  storeKey(base());
  gw_.On("GET", "/v1/models", Reply::Hang());
  statusProbeTimeout = 300ms;
  const auto start = Clock::now();
  ASSERT_EQ(run({}), 0) << err_.str();
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(probeLine(), "probe: fail (timed out after 10s)");
}

TEST_F(StatusTest, ProbeThatIgnoresItsDeadlineIsAbandoned) {
  storeKey(base());
  statusProbeTimeout = 200ms;
  auto finished = std::make_shared<Latch>();
  gateway::ProbeFunc probe = [finished](const Context&, std::string_view, std::string_view,
                               const http::Client*) -> Result<void> {
    std::this_thread::sleep_for(1500ms);
    finished->Set();
    return {};
  };
  const auto start = Clock::now();
  ASSERT_EQ(run({"--json"}, nullptr, probe), 0) << err_.str();
  EXPECT_LT(Clock::now() - start, 1400ms);
  EXPECT_NE(out_.str().find(R"j("probe":"fail (timed out after 10s)")j"), std::string::npos) << out_.str();
  // The late answer still has its slot to land in.
  EXPECT_TRUE(finished->Wait());
  std::this_thread::sleep_for(50ms);
}

TEST_F(StatusTest, CrashingProbe) {
  storeKey(base());
  gateway::ProbeFunc probe = [](const Context&, std::string_view, std::string_view,
                       const http::Client*) -> Result<void> { throw std::runtime_error("boom"); };
  ASSERT_EQ(run({}, nullptr, probe), 0) << err_.str();
  EXPECT_EQ(probeLine(), "probe: fail (internal error)");
}

TEST_F(StatusTest, JSONForm) {
  storeKey(base());
  FakeToolOptions o;
  o.stdoutText = "1.2 <b> & c\n";
  o.prependToPath = false;
  FakeTool claude("claude", o);
  toolLookPath = [p = claude.dir().string()](const std::string& name) { return fs::LookPath(name, p); };
  home_.WriteFile(".config/opencode/opencode.json", R"({"provider":{"tavrin":{}}})");

  ASSERT_EQ(run({"--json"}), 0) << err_.str();
  EXPECT_EQ(
      out_.str(),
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
  FlushRecorder buf;
  std::ostream out(&buf);
  std::string seenDuringProbe;
  gateway::ProbeFunc probe = [&](const Context&, std::string_view, std::string_view,
                        const http::Client*) -> Result<void> {
    seenDuringProbe = buf.flushed();
    return {};
  };
  ASSERT_TRUE(Status(out, nullptr, probe, nullptr, &err_, false));
  const std::string lines =
      "Using an API key\nsource: saved login\nbase_url: " + base() + "\napi_key: tvk_…YZ\n";
  EXPECT_EQ(seenDuringProbe, lines);
  EXPECT_EQ(buf.str(), lines + "probe: ok\n\n" + kNoToolsTable);
}

TEST_F(StatusTest, ProbeAndVersionsRunSideBySide) {
  // Each side waits for the other to have started: run one after the
  // other, both would give up.
  storeKey(base());
  FakeToolOptions o;
  o.prependToPath = false;
  FakeTool claude("claude", o);
  toolLookPath = [p = claude.dir().string()](const std::string& name) { return fs::LookPath(name, p); };
  versionTimeout = 20s;
  auto versionStarted = std::make_shared<Latch>();
  auto probeStarted = std::make_shared<Latch>();
  versionRunner = [=](const Context&, const stdfs::path&, const Strings&) -> Result<std::string> {
    versionStarted->Set();
    if (!probeStarted->Wait()) return Fail(Error("alone"));
    return std::string("claude 9\n");
  };
  gateway::ProbeFunc probe = [=](const Context&, std::string_view, std::string_view,
                        const http::Client*) -> Result<void> {
    probeStarted->Set();
    if (!versionStarted->Wait()) return Fail(Error("alone"));
    return {};
  };
  ASSERT_EQ(run({}, nullptr, probe), 0) << err_.str();
  EXPECT_EQ(probeLine(), "probe: ok");
  EXPECT_NE(out_.str().find("claude    yes        claude 9"), std::string::npos) << out_.str();
}

TEST_F(StatusTest, ArgumentsAndHelp) {
  struct Case {
    std::string name;
    Strings args;
    int status;
    std::string out, errStart;
  };
  const std::vector<Case> cases = {
      {"help", {"--help"}, 0, statusUsage, ""},
      {"help after an extra argument", {"extra", "-h"}, 0, statusUsage, ""},
      {"help after --", {"--", "-help"}, 0, statusUsage, ""},
      {"extra argument", {"extra"}, 2, "", "status failed: unexpected argument \"extra\"\n"},
      {"extra after the flag", {"--json", "a\tb"}, 2, "", "status failed: unexpected argument \"a\\tb\"\n"},
      {"undefined flag", {"--bogus"}, 2, "", "flag provided but not defined: -bogus\n" + statusUsage},
      {"bad boolean", {"--json=maybe"}, 2, "", "invalid boolean value \"maybe\" for -json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.args), c.status);
    EXPECT_EQ(out_.str(), c.out);
    EXPECT_TRUE(err_.str().starts_with(c.errStart)) << err_.str();
    EXPECT_EQ(gw_.Count("/v1/models"), 0u);
  }
}

TEST(StatusUsage, Text) {
  EXPECT_TRUE(statusUsage.starts_with("Usage: tavrin status [--json]\n\nPrints the selected credential"));
  EXPECT_NE(statusUsage.find("\nsaved or a tvs_ token in TAVRINHQ_API_KEY.\n"), std::string::npos);
  EXPECT_NE(statusUsage.find(
                R"(           {"kind":"key","source":"saved login","base_url":"...","probe":"ok","tools":[)"
                "\n"),
            std::string::npos);
  EXPECT_TRUE(statusUsage.ends_with("status only reads files and\nnever prints the credential.\n"));
  EXPECT_EQ(std::count(statusUsage.begin(), statusUsage.end(), '\n'), 26);
}

TEST_F(StatusTest, FailuresBeforeTheReport) {
  EXPECT_EQ(run({}), 1);
  EXPECT_EQ(err_.str(), "status failed: not logged in\n");
  EXPECT_EQ(out_.str(), "");

  home_.WriteCredentials("{");
  EXPECT_EQ(run({"--json"}), 1);
  EXPECT_TRUE(err_.str().starts_with("status failed: credentials file is malformed")) << err_.str();
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(gw_.Count("/v1/models"), 0u);
}

TEST_F(StatusTest, ThroughTheDispatcher) {
  storeKey(base());
  auto got = testsupport::Capture([] { return app::Run({"status", "--json"}); });
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_TRUE(got.out.starts_with(R"({"kind":"key","source":"saved login",)")) << got.out;
  EXPECT_EQ(std::count(got.out.begin(), got.out.end(), '\n'), 1);
  EXPECT_EQ(got.out.find(kKey), std::string::npos);
}

}  // namespace
}  // namespace tavrin::app
