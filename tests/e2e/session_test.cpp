// A user's session with the built tavrin against the development gateway:
// signing in with an API key or on a terminal with the device flow, the
// reports, the credential for scripts, and signing out again.

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/harness/harness.hpp"
#include "support/temp_home.hpp"

namespace tavrin::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A well-formed live key the development gateway accepts, with an ending
// that stands out in the gateway's redacted log.
constexpr const char* kKey = "tvk_live_E2eSessionKey0123456Zq";

nlohmann::json ParseJSON(const std::string& text) { return nlohmann::json::parse(text, nullptr, false); }

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gw_.Started()) << gw_.StartupError();
    sb_.Set("TAVRIN_BASE_URL", gw_.BaseURL());
  }

  // Runs tavrin and checks the exit status, printing everything on failure.
  ProcessResult run(std::vector<std::string> args, int wantStatus) {
    ProcessResult r = sb_.Tavrin(args);
    EXPECT_EQ(r.exitCode, wantStatus) << "tavrin " << ::testing::PrintToString(args) << ": " << r.Describe();
    return r;
  }

  DevGateway gw_;
  Sandbox sb_;
};

TEST_F(Session, ApiKeyFromLoginToLogout) {
  ProcessResult login = run({"login", "--key", kKey}, 0);
  EXPECT_THAT(login.err, HasSubstr("login successful"));
  ASSERT_TRUE(fs::exists(sb_.credentialsPath())) << login.Describe();
  EXPECT_EQ(testsupport::ModeOf(sb_.credentialsPath()), 0600u);
  EXPECT_THAT(sb_.Read(sb_.credentialsPath()), HasSubstr(kKey));

  {
    SCOPED_TRACE("status");
    ProcessResult status = run({"status"}, 0);
    EXPECT_THAT(status.out, HasSubstr("Using an API key\n"));
    EXPECT_THAT(status.out, HasSubstr("base_url: " + gw_.BaseURL() + "\n"));
    EXPECT_THAT(status.out, HasSubstr("api_key: " + Redacted(kKey) + "\n"));
    EXPECT_THAT(status.out, HasSubstr("probe: ok"));
    EXPECT_THAT(status.out + status.err, Not(HasSubstr(kKey)));
  }
  {
    SCOPED_TRACE("whoami");
    ProcessResult whoami = run({"whoami"}, 0);
    EXPECT_THAT(whoami.out, StartsWith("Using an API key\n"));
    EXPECT_THAT(whoami.out, HasSubstr("org: Devgateway Demo (team)\n"));
    EXPECT_TRUE(gw_.WaitForLog("GET /v1/me 200 " + Redacted(kKey)));
  }
  {
    SCOPED_TRACE("usage");
    ProcessResult usage = run({"usage"}, 0);
    EXPECT_THAT(usage.out, HasSubstr("TavrinHQ usage     Devgateway Demo (Team)\n"));
    EXPECT_THAT(usage.out, HasSubstr("\nYour allowance     "));
    ProcessResult json = run({"usage", "--json"}, 0);
    auto doc = ParseJSON(json.out);
    ASSERT_TRUE(doc.is_object()) << json.out;
    EXPECT_TRUE(doc.contains("me")) << json.out;
  }
  {
    SCOPED_TRACE("token");
    // stdout is a pipe here, as in a script: the key comes out as it is.
    EXPECT_EQ(run({"token"}, 0).out, std::string(kKey) + "\n");
    ProcessResult json = run({"token", "--json"}, 0);
    auto doc = ParseJSON(json.out);
    ASSERT_TRUE(doc.is_object()) << json.out;
    EXPECT_EQ(doc.value("kind", ""), "key");
    EXPECT_EQ(doc.value("base_url", ""), gw_.BaseURL());
    EXPECT_TRUE(doc.contains("expires_at") && doc["expires_at"].is_null()) << json.out;
    EXPECT_FALSE(doc.contains("token")) << json.out;
  }

  ProcessResult logout = run({"logout"}, 0);
  EXPECT_THAT(logout.err, HasSubstr("logged out"));
  EXPECT_FALSE(fs::exists(sb_.credentialsPath()));
  ProcessResult after = run({"token"}, 1);
  EXPECT_THAT(after.err, HasSubstr("token failed: not signed in: run tavrin login"));
}

TEST_F(Session, RejectedKeysStoreNothing) {
  // Not a live key: refused before anything is sent.
  ProcessResult wrongForm = sb_.Tavrin({"login", "--key", "tvk_test_E2eSessionKey0123456Zq"});
  EXPECT_EQ(wrongForm.exitCode, 1) << wrongForm.Describe();
  EXPECT_THAT(wrongForm.err, HasSubstr("login failed: API key must start with \"tvk_live_\""));
  EXPECT_THAT(gw_.Log(), Not(HasSubstr("GET /v1/")));
  // A live key the gateway turns away.
  ProcessResult unknown = sb_.Tavrin({"login", "--key", "tvk_live_bad!"});
  EXPECT_EQ(unknown.exitCode, 1) << unknown.Describe();
  EXPECT_THAT(unknown.err, HasSubstr("login failed: "));
  EXPECT_THAT(unknown.err, HasSubstr("401"));
  EXPECT_TRUE(gw_.WaitForLog("GET /v1/models 401 "));
  EXPECT_FALSE(fs::exists(sb_.credentialsPath()));

  ProcessResult status = sb_.Tavrin({"whoami"});
  EXPECT_EQ(status.exitCode, 1) << status.Describe();
  EXPECT_THAT(status.err, HasSubstr("whoami failed: no credentials configured (run: tavrin login)"));
}

// The device sign-in as a user at a terminal sees it, with the console
// approving at once; the browser opener is a stand-in that notes the link.
TEST(DeviceSignIn, OnATerminalStoresTheSessionAndLogoutRevokesIt) {
  DevGateway gw({"--auto-approve", "--interval", "1"});
  ASSERT_TRUE(gw.Started()) << gw.StartupError();
  Sandbox sb;
  sb.Set("TAVRIN_BASE_URL", gw.BaseURL());
  const fs::path opened = sb.root() / "opened.txt";
  sb.WriteScript("xdg-open", "printf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");

  TerminalProcess login(sb.Spec(TavrinExe(), {"login"}));
  ASSERT_TRUE(login.Started()) << login.Output();
  ProcessResult r = login.Wait(90s);
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const std::string linkPrefix = gw.Origin() + "/device?user_code=";
  EXPECT_THAT(r.out, HasSubstr("Open this URL to finish signing in:\n" + linkPrefix));
  EXPECT_THAT(r.out, HasSubstr("Your code: "));
  EXPECT_THAT(r.out, HasSubstr("login successful"));
  EXPECT_THAT(sb.Read(opened), StartsWith(linkPrefix));

  auto creds = ParseJSON(sb.Read(sb.credentialsPath()));
  ASSERT_TRUE(creds.is_object()) << sb.Read(sb.credentialsPath());
  const std::string token = creds["session"].value("token", "");
  EXPECT_THAT(token, StartsWith("tvs_"));
  EXPECT_EQ(creds.value("base_url", ""), gw.BaseURL());

  ProcessResult whoami = sb.Tavrin({"whoami"});
  EXPECT_EQ(whoami.exitCode, 0) << whoami.Describe();
  EXPECT_THAT(whoami.out, StartsWith("Signed in with a device session\n"));
  EXPECT_TRUE(gw.WaitForLog("GET /v1/me 200 " + Redacted(token)));
  ProcessResult tokenJSON = sb.Tavrin({"token", "--json"});
  EXPECT_EQ(ParseJSON(tokenJSON.out).value("kind", ""), "session") << tokenJSON.Describe();

  ProcessResult logout = sb.Tavrin({"logout"});
  EXPECT_EQ(logout.exitCode, 0) << logout.Describe();
  EXPECT_THAT(logout.err, HasSubstr("logged out"));
  EXPECT_THAT(logout.err, Not(HasSubstr("not confirmed revoked")));
  EXPECT_TRUE(gw.WaitForLog("POST /api/ide-auth/revoke 200 " + Redacted(token)));
  EXPECT_FALSE(fs::exists(sb.credentialsPath()));
  // The revoked session no longer opens the gateway.
  sb.Set("TAVRINHQ_API_KEY", token);
  ProcessResult revoked = sb.Tavrin({"whoami"});
  EXPECT_EQ(revoked.exitCode, 1) << revoked.Describe();
}

}  // namespace
}  // namespace tavrin::e2e
