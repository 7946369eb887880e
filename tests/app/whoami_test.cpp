#include "app/whoami.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "app/app.hpp"
#include "app/commands.hpp"
#include "support/capture.hpp"
#include "support/fake_gateway.hpp"
#include "support/temp_home.hpp"

namespace tavrin::app {
namespace {

using testsupport::Capture;
using testsupport::FakeGateway;
using testsupport::Reply;
using testsupport::TempHome;

constexpr const char* kKey = "tvk_live_abcdefghijklmnop";
constexpr const char* kSession = "tvs_sessiontokenvalue1234";

struct WhoamiRun {
  Result<void> result;
  std::string out, err;
};

WhoamiRun whoami(const EnvMap& env) {
  std::ostringstream out, err;
  auto r = Whoami(&out, nullptr, &env, &err);
  return {r, out.str(), err.str()};
}

class WhoamiTest : public ::testing::Test {
 protected:
  std::string base() const { return gw.baseURL() + "/v1"; }
  EnvMap keyEnv() const { return {{"TAVRINHQ_API_KEY", kKey}, {"TAVRIN_BASE_URL", base()}}; }
  void storeSession() const {
    home.WriteCredentials(R"({"base_url":")" + base() + R"(","session":{"token":")" + kSession +
                          R"(","client_id":"cli","device_label":"laptop"}})");
  }

  TempHome home;
  FakeGateway gw;
};

TEST_F(WhoamiTest, PrintsTheProfileOfAnAPIKey) {
  gw.On("GET", "/v1/me", Reply::Json(200, R"({
    "user": {"email": "ada@example.com"},
    "organization": {"id": "org_1", "name": "Acme", "plan": "team", "extra": 1},
    "auth": {"kind": "api_key", "client_id": "cli-9", "idle_expires_at": "2030-01-01T00:00:00Z",
             "absolute_expires_at": "2031-01-01T00:00:00Z"}})"));
  WhoamiRun r = whoami(keyEnv());
  ASSERT_TRUE(r.result) << r.result.error().message();
  EXPECT_EQ(r.out,
            "Using an API key\n"
            "kind: api_key\n"
            "client: cli-9\n"
            "org: Acme (team)\n"
            "idle_expires_at: 2030-01-01T00:00:00Z\n"
            "absolute_expires_at: 2031-01-01T00:00:00Z\n");
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(gw.Count("/v1/me"), 1u);
  EXPECT_EQ(gw.Requests("/v1/me")[0].header("Authorization"), std::string("Bearer ") + kKey);
}

TEST_F(WhoamiTest, OrganisationLineAndMissingMembers) {
  struct Case {
    std::string body;
    std::string out;
  };
  const Case cases[] = {
      {R"({"organization":{"id":"org_1","plan":"team"}})", "org: org_1\n"},
      {R"({"organization":{"id":"org_1","name":"Acme"}})", "org: Acme\n"},
      {R"({"organization":{"name":"Acme","plan":"pro"},"auth":{"kind":7}})", "org: Acme (pro)\n"},
      {R"({"organization":"Acme","auth":null})", ""},
      // Values with nothing left once cleaned count as missing.
      {R"({"organization":{"id":"org_1","name":"\u0007\u001b","plan":"pro"},"auth":{"kind":"\u001b","client_id":"\u200b"}})",
       "org: org_1\n"},
      {"null", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    gw.On("GET", "/v1/me", Reply::Json(200, c.body));
    WhoamiRun r = whoami(keyEnv());
    ASSERT_TRUE(r.result) << r.result.error().message();
    EXPECT_EQ(r.out, "Using an API key\n" + c.out);
  }
}

TEST_F(WhoamiTest, ServerTextIsCleanedRedactedAndCapped) {
  // 70 two-byte characters: 140 bytes, cut back to 64 whole characters.
  std::string longName;
  for (int i = 0; i < 70; ++i) longName += "é";
  gw.On("GET", "/v1/me",
        Reply::Json(200, std::string(R"({"organization":{"name":")") + longName +
                             R"("},"auth":{"kind":"key \u001b[31m)" + kKey + R"(","client_id":"a\u202eb tvs_other123"}})"));
  WhoamiRun r = whoami(keyEnv());
  ASSERT_TRUE(r.result) << r.result.error().message();
  std::string capped;
  for (int i = 0; i < 64; ++i) capped += "é";
  EXPECT_EQ(r.out, "Using an API key\nkind: key [31m[REDACTED]\nclient: ab [REDACTED]\norg: " + capped + "\n");
}

TEST_F(WhoamiTest, RejectedCredentialsAndGatewayErrors) {
  gw.On("GET", "/v1/me", Reply::Json(401, R"({"error":"expired"})"));
  WhoamiRun key = whoami(keyEnv());
  ASSERT_FALSE(key.result);
  EXPECT_EQ(key.result.error().message(),
            "your API key was rejected (check TAVRINHQ_API_KEY, or create an API key in the console (Keys page), "
            "then run: tavrin login --key <your-key>)");

  storeSession();
  WhoamiRun session = whoami({});
  ASSERT_FALSE(session.result);
  EXPECT_EQ(session.result.error().message(), "your session has expired or was revoked; run `tavrin login`");
  EXPECT_EQ(gw.Requests("/v1/me").back().header("Authorization"), std::string("Bearer ") + kSession);

  gw.On("GET", "/v1/me", Reply::Text(500, "boom " + std::string(kKey)));
  WhoamiRun server = whoami(keyEnv());
  ASSERT_FALSE(server.result);
  EXPECT_EQ(server.result.error().message(), "gateway error: status 500: boom [REDACTED]");

  gw.On("GET", "/v1/me", Reply::Json(200, R"({"auth":{"kind":"x"}} trailing)"));
  WhoamiRun parse = whoami(keyEnv());
  ASSERT_FALSE(parse.result);
  EXPECT_TRUE(parse.result.error().message().starts_with("parse me response: ")) << parse.result.error().message();

  gw.On("GET", "/v1/me", Reply::Json(200, R"(["not","an","object"])"));
  WhoamiRun array = whoami(keyEnv());
  ASSERT_FALSE(array.result);
  EXPECT_TRUE(array.result.error().message().starts_with("parse me response: "));
  EXPECT_EQ(array.out, "");
}

TEST_F(WhoamiTest, StoredSessionIgnoresAnotherBaseURLWithAWarning) {
  storeSession();
  gw.On("GET", "/v1/me", Reply::Json(200, R"({"auth":{"kind":"session"}})"));
  WhoamiRun r = whoami({{"TAVRIN_BASE_URL", "https://elsewhere.example/v1"}});
  ASSERT_TRUE(r.result) << r.result.error().message();
  EXPECT_EQ(r.out, "Signed in with a device session\nkind: session\n");
  EXPECT_EQ(r.err,
            "warning: TAVRIN_BASE_URL is ignored for a stored session; using the gateway that minted it (" + base() +
                ")\n");
}

TEST_F(WhoamiTest, RequestHasADeadline) {
  const auto saved = whoamiTimeout;
  whoamiTimeout = std::chrono::milliseconds(300);
  gw.On("GET", "/v1/me", Reply::Hang());
  WhoamiRun r = whoami(keyEnv());
  whoamiTimeout = saved;
  ASSERT_FALSE(r.result);
  EXPECT_NE(r.result.error().message().find("deadline"), std::string::npos) << r.result.error().message();
}

TEST(Whoami, RunPrintsTheFailureLine) {
  TempHome home;
  testsupport::Captured c = Capture([] { return runWhoami(); });
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.err, "whoami failed: no credentials configured (run: tavrin login)\n");

  home.WriteCredentials("[1,2");
  c = Capture([] { return runWhoami(); });
  EXPECT_EQ(c.status, 1);
  EXPECT_TRUE(c.err.starts_with("whoami failed: credentials file is malformed: ")) << c.err;
  EXPECT_TRUE(c.err.ends_with(" (run: tavrin login)\n")) << c.err;
}

TEST(Whoami, RunSucceedsWithTheProcessEnvironment) {
  TempHome home;
  FakeGateway gw;
  gw.On("GET", "/v1/me", Reply::Json(200, R"({"organization":{"id":"o"}})"));
  testsupport::ScopedEnv env("TAVRINHQ_API_KEY", kKey);
  env.Set("TAVRIN_BASE_URL", gw.baseURL() + "/v1");
  testsupport::Captured c = Capture([] { return runWhoami(); });
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.out, "Using an API key\norg: o\n");
  EXPECT_EQ(c.err, "");

  // Words after the command are not its business.
  c = Capture([] { return app::Run({"whoami", "--json", "extra"}); });
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out, "Using an API key\norg: o\n");
}

}  // namespace
}  // namespace tavrin::app
