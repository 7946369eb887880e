/*
 * Checks the `whoami` command against a scripted transport, without a network. The fixture keeps
 * one transport and one credentials folder for a whole test, and its `whoami` helper runs `Whoami`
 * in a new environment on top of them, so requests accumulate while output does not. A test sets
 * the `/v1/me` reply, picks the credential through the variables or `storeSession`, and then
 * compares the result, the two streams and the recorded requests. The last two tests go through
 * `RunWhoami` and the dispatcher to check the exit status and the printed failure line.
 */
#include "app/whoami.hpp"

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "support/test_env.hpp"

namespace tavrin::app {
namespace {

using testsupport::JsonReply;
using testsupport::kTestGateway;
using testsupport::TestEnv;

constexpr const char* kKey = "tvk_live_abcdefghijklmnop";
constexpr const char* kSession = "tvs_sessiontokenvalue1234";

// A failure is carried in `result` and is not printed, so tests look for its text there and not in
// `err`.
struct WhoamiRun {
  Result<void> result;
  std::string out, err;
};

class WhoamiTest : public ::testing::Test {
 protected:
  std::string base() const { return std::string(kTestGateway); }
  EnvMap keyEnv() const { return {{"TAVRINHQ_API_KEY", kKey}, {"TAVRIN_BASE_URL", base()}}; }
  // Writes a session bound to the same gateway as `keyEnv`, so both kinds of credential reach the
  // one scripted route.
  void storeSession() const {
    t.WriteCredentials(R"({"base_url":")" + base() + R"(","session":{"token":")" + kSession +
                       R"(","client_id":"cli","device_label":"laptop"}})");
  }
  // Whoami in a fresh environment with `vars`, sharing the transport and
  // the credentials folder.
  WhoamiRun whoami(const EnvMap& vars) {
    TestEnv run;
    run.env.vars = vars;
    run.env.http = t.env.http;
    run.env.credentials = t.env.credentials;
    run.env.timeouts = t.env.timeouts;
    // Calls the inner function, so error messages come without the "whoami failed: " prefix that
    // `RunWhoami` prints.
    auto r = Whoami(run.env);
    return {r, run.out(), run.err()};
  }
  void reply(http::Response r) { t.transport->On("GET", "/v1/me", std::move(r)); }
  std::vector<http::Request> meRequests() const { return t.transport->Requests("/v1/me"); }

  TestEnv t;
};

// The printed lines have a fixed order that does not follow the document. Members the command has
// no line for, such as "extra", are passed over.
TEST_F(WhoamiTest, PrintsTheProfileOfAnAPIKey) {
  reply(JsonReply(200, R"({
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
  ASSERT_EQ(meRequests().size(), 1u);
  EXPECT_EQ(testsupport::HeaderOf(meRequests()[0], "Authorization"), std::string("Bearer ") + kKey);
}

// The organisation line prefers the name and falls back to the id. The plan is printed beside a
// name only, so an id with a plan gives just "org: org_1". A member of the wrong type, such as a
// numeric kind, counts as missing and does not make the command fail.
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
    reply(JsonReply(200, c.body));
    WhoamiRun r = whoami(keyEnv());
    ASSERT_TRUE(r.result) << r.result.error().message();
    EXPECT_EQ(r.out, "Using an API key\n" + c.out);
  }
}

// Shows the order of effects on hostile text: control and direction characters vanish, which joins
// "a" and "b", and credentials are replaced. The token "tvs_other123" is not the one in use, so it
// has to be recognised by its form.
TEST_F(WhoamiTest, ServerTextIsCleanedRedactedAndCapped) {
  // 70 two-byte characters: 140 bytes, cut back to 64 whole characters.
  std::string longName;
  for (int i = 0; i < 70; ++i) longName += "é";
  reply(JsonReply(200, std::string(R"({"organization":{"name":")") + longName +
                             R"("},"auth":{"kind":"key \u001b[31m)" + kKey + R"(","client_id":"a\u202eb tvs_other123"}})"));
  WhoamiRun r = whoami(keyEnv());
  ASSERT_TRUE(r.result) << r.result.error().message();
  std::string capped;
  // The limit counts characters: 64 of them are 128 bytes here, and a limit in bytes would leave
  // 32.
  for (int i = 0; i < 64; ++i) capped += "é";
  EXPECT_EQ(r.out, "Using an API key\nkind: key [31m[REDACTED]\nclient: ab [REDACTED]\norg: " + capped + "\n");
}

// The advice after a 401 depends on the credential: an API key has to be checked or replaced, a
// session needs a new login.
TEST_F(WhoamiTest, RejectedCredentialsAndGatewayErrors) {
  reply(JsonReply(401, R"({"error":"expired"})"));
  WhoamiRun key = whoami(keyEnv());
  ASSERT_FALSE(key.result);
  EXPECT_EQ(key.result.error().message(),
            "your API key was rejected (check TAVRINHQ_API_KEY, or create an API key in the console (Keys page), "
            "then run: tavrin login --key <your-key>)");

  storeSession();
  // With no variables set, the stored session is the credential that is found.
  WhoamiRun session = whoami({});
  ASSERT_FALSE(session.result);
  EXPECT_EQ(session.result.error().message(), "your session has expired or was revoked; run `tavrin login`");
  // Takes the last request, since the API key run before it was recorded by the same transport.
  EXPECT_EQ(testsupport::HeaderOf(meRequests().back(), "Authorization"), std::string("Bearer ") + kSession);

  reply(testsupport::TypedReply(500, "text/plain", "boom " + std::string(kKey)));
  WhoamiRun server = whoami(keyEnv());
  ASSERT_FALSE(server.result);
  EXPECT_EQ(server.result.error().message(), "gateway error: status 500: boom [REDACTED]");

  // Text after the document is an error here, whereas `usage` ignores it.
  reply(JsonReply(200, R"({"auth":{"kind":"x"}} trailing)"));
  WhoamiRun parse = whoami(keyEnv());
  ASSERT_FALSE(parse.result);
  EXPECT_TRUE(parse.result.error().message().starts_with("parse me response: ")) << parse.result.error().message();

  reply(JsonReply(200, R"(["not","an","object"])"));
  WhoamiRun array = whoami(keyEnv());
  ASSERT_FALSE(array.result);
  EXPECT_TRUE(array.result.error().message().starts_with("parse me response: "));
  EXPECT_EQ(array.out, "");
}

// The variable names another gateway, but the request still goes to the one stored with the
// session, and the command succeeds with a warning.
TEST_F(WhoamiTest, StoredSessionIgnoresAnotherBaseURLWithAWarning) {
  storeSession();
  reply(JsonReply(200, R"({"auth":{"kind":"session"}})"));
  WhoamiRun r = whoami({{"TAVRIN_BASE_URL", "https://elsewhere.example/v1"}});
  ASSERT_TRUE(r.result) << r.result.error().message();
  EXPECT_EQ(r.out, "Signed in with a device session\nkind: session\n");
  EXPECT_EQ(r.err,
            "warning: TAVRIN_BASE_URL is ignored for a stored session; using the gateway that minted it (" + base() +
                ")\n");
}

TEST_F(WhoamiTest, RequestHasADeadline) {
  t.env.timeouts.whoami = std::chrono::milliseconds(300);
  reply(JsonReply(200, "{}"));
  WhoamiRun r = whoami(keyEnv());
  ASSERT_TRUE(r.result) << r.result.error().message();
  const auto limits = t.transport->Limits();
  ASSERT_EQ(limits.size(), 1u);
  // An empty limit would mean that the request could wait without end, and the lines below read
  // the value.
  ASSERT_TRUE(limits[0].has_value());
  EXPECT_GT(limits[0]->count(), 0);
  // An upper bound and not an exact value, because time already spent may have been taken off the
  // 300 ms.
  EXPECT_LE(limits[0]->count(), 300);
}

// A missing file and a malformed one both fail with status 1 and end with the login hint. For the
// malformed file the parser's detail in the middle is left open.
TEST(Whoami, RunPrintsTheFailureLine) {
  TestEnv t;
  EXPECT_EQ(RunWhoami(t.env, {}), 1);
  EXPECT_EQ(t.out(), "");
  EXPECT_EQ(t.err(), "whoami failed: no credentials configured (run: tavrin login)\n");

  TestEnv bad;
  bad.WriteCredentials("[1,2");
  EXPECT_EQ(RunWhoami(bad.env, {}), 1);
  EXPECT_TRUE(bad.err().starts_with("whoami failed: credentials file is malformed: ")) << bad.err();
  EXPECT_TRUE(bad.err().ends_with(" (run: tavrin login)\n")) << bad.err();
}

// Enters through `app::Run`, where the first word selects the command.
TEST(Whoami, RunThroughTheDispatcher) {
  TestEnv t;
  t.vars() = {{"TAVRINHQ_API_KEY", kKey}, {"TAVRIN_BASE_URL", std::string(kTestGateway)}};
  t.transport->On("GET", "/v1/me", JsonReply(200, R"({"organization":{"id":"o"}})"));
  // Words after the command are not its business.
  const std::vector<std::string> args = {"whoami", "--json", "extra"};
  EXPECT_EQ(app::Run(t.env, args), 0) << t.err();
  EXPECT_EQ(t.out(), "Using an API key\norg: o\n");
  EXPECT_EQ(t.err(), "");
}

}  // namespace
}  // namespace tavrin::app
