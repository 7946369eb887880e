// The real agent tools, installed from npm at pinned versions, each doing
// one turn through tavrin against the development gateway in a throw-away
// home. A tool passes when it prints the gateway's fixed reply and the
// gateway saw the model request carrying the credential tavrin placed.
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "chat.hpp"
#include "e2e/harness/harness.hpp"

namespace tavrin::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kKey = "tvk_live_E2eRealToolsKey0123Zq";
constexpr auto kToolLimit = 120s;

class RealTool : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { installError_ = new std::string(InstallRealTools("realtools")); }
  static void TearDownTestSuite() {
    delete installError_;
    installError_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(installError_->empty()) << *installError_;
    ASSERT_TRUE(gw_.Started()) << gw_.StartupError();
    sb_.PrependPath(ToolsBin());
    sb_.Set("TAVRIN_BASE_URL", gw_.BaseURL());
    // Nothing but the gateway is reachable: the tools' update checks,
    // telemetry and model-list downloads are switched off where they offer
    // a switch.
    for (const char* name : {"DISABLE_AUTOUPDATER", "DISABLE_TELEMETRY", "DISABLE_ERROR_REPORTING",
                             "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "CLAUDE_CODE_DISABLE_FEEDBACK_SURVEY",
                             "OPENCODE_DISABLE_AUTOUPDATE", "OPENCODE_DISABLE_MODELS_FETCH",
                             "OPENCODE_DISABLE_LSP_DOWNLOAD", "OPENCODE_DISABLE_DEFAULT_PLUGINS", "PI_OFFLINE",
                             "PI_SKIP_VERSION_CHECK", "NO_COLOR"}) {
      sb_.Set(name, "1");
    }
    sb_.Set("COPILOT_AUTO_UPDATE", "false");
    sb_.Set("COPILOT_OFFLINE", "true");
    sb_.Set("PI_TELEMETRY", "0");
    ProcessResult login = sb_.Tavrin({"login", "--key", kKey});
    ASSERT_EQ(login.exitCode, 0) << login.Describe();
  }

  // The tool's turn ended well, printed the fixed reply, and `request`
  // reached the gateway with `secret` and no request was turned away.
  void expectTurn(const ProcessResult& r, const std::string& request, const std::string& secret = kKey) {
    EXPECT_FALSE(r.timedOut) << "the tool did not finish within " << kToolLimit.count() << " seconds: "
                             << r.Describe();
    EXPECT_EQ(r.exitCode, 0) << r.Describe();
    EXPECT_THAT(r.out, HasSubstr(std::string(devgateway::kReplyText))) << r.Describe();
    EXPECT_TRUE(gw_.WaitForLog(request + " 200 " + Redacted(secret))) << "gateway log:\n" << gw_.Log();
    EXPECT_THAT(gw_.Log(), Not(HasSubstr(" 401 "))) << "gateway log:\n" << gw_.Log();
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(secret)));
  }

  static std::string* installError_;
  DevGateway gw_{{"--auto-approve", "--interval", "1"}};
  Sandbox sb_;
};

std::string* RealTool::installError_ = nullptr;

TEST_F(RealTool, ClaudeCode) {
  ProcessResult r = sb_.Tavrin({"claude", "--", "-p", "Say hello"}, kToolLimit);
  expectTurn(r, "POST /v1/messages");
}

TEST_F(RealTool, ClaudeCodeWithADeviceSession) {
  // The console approves at once; no browser is wanted.
  sb_.WriteScript("xdg-open", "exit 0\n");
  TerminalProcess login(sb_.Spec(TavrinExe(), {"login"}));
  ProcessResult signedIn = login.Wait(90s);
  ASSERT_EQ(signedIn.exitCode, 0) << signedIn.Describe();
  ProcessResult token = sb_.Tavrin({"token"});
  ASSERT_THAT(token.out, StartsWith("tvs_")) << token.Describe();
  const std::string session = token.out.substr(0, token.out.find('\n'));

  ProcessResult r = sb_.Tavrin({"claude", "--", "-p", "Say hello"}, kToolLimit);
  // The launcher checks the session once before the tool starts.
  EXPECT_TRUE(gw_.WaitForLog("GET /v1/me 200 " + Redacted(session))) << gw_.Log();
  expectTurn(r, "POST /v1/messages", session);
}

TEST_F(RealTool, CopilotCli) {
  ProcessResult r = sb_.Tavrin({"copilot", "--", "-p", "Say hello"}, kToolLimit);
  expectTurn(r, "POST /v1/chat/completions");
}

TEST_F(RealTool, OpenCode) {
  ProcessResult r = sb_.Tavrin({"opencode", "--", "run", "Say hello"}, kToolLimit);
  expectTurn(r, "POST /v1/chat/completions");
}

// Pi is not launched by tavrin: it finds the gateway and the key in the
// files `tavrin configure pi` wrote, with no TAVRINHQ_API_KEY around.
TEST_F(RealTool, PiAfterConfigurePi) {
  ProcessResult configure = sb_.Tavrin({"configure", "pi"});
  ASSERT_EQ(configure.exitCode, 0) << configure.Describe();
  const fs::path pi = FindOnPath("pi", sb_.PathValue());
  ASSERT_EQ(pi, ToolsBin() / "pi");
  ProcessResult r = RunProcess(sb_.Spec(pi, {"-p", "Say hello"}, kToolLimit));
  expectTurn(r, "POST /v1/chat/completions");
}

}  // namespace
}  // namespace tavrin::e2e
