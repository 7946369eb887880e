// The console's device sign-in, as tavrin drives it: form posts, polling,
// the verification page, and revocation.
#include <string>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "secrets.hpp"

namespace tavrin::devgateway {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::BodyJSON;
using testing::Bearer;
using testing::GatewayServer;

const std::string kForm = "application/x-www-form-urlencoded";

// Starts a sign-in and returns the parsed answer. In the form encoding a plus sign is a space, so
// the label reads "tavrin on test-box" on the page.
json RequestDevice(httplib::Client& client) {
  auto res = client.Post("/api/ide-auth/device", "client_id=tavrinhq-cli&device_label=tavrin+on+test-box", kForm);
  EXPECT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  return BodyJSON(res);
}

// The device code goes into the form body without escaping, so it must contain only characters
// that are plain in a form.
httplib::Result Poll(httplib::Client& client, const std::string& device_code) {
  return client.Post("/api/ide-auth/token",
                     "client_id=tavrinhq-cli&device_code=" + device_code +
                         "&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code",
                     kForm);
}

// Folds an answer into one string such as "400 slow_down", so that status and error are compared
// together. It is a real poll: it counts towards the polling pace, and "granted" means that the
// code has been used up.
std::string PollError(httplib::Client& client, const std::string& device_code) {
  auto res = Poll(client, device_code);
  if (!res) return "no answer";
  if (res->status == 200) return "granted";
  return std::to_string(res->status) + " " + BodyJSON(res).value("error", std::string("?"));
}

// Sends the same post as the buttons on the page. Both values are inserted unescaped.
httplib::Result Decide(httplib::Client& client, const std::string& user_code, const std::string& action) {
  return client.Post("/device", "user_code=" + user_code + "&action=" + action, kForm);
}

TEST(DeviceFlow, PendingThenApprovedGivesAUsableSession) {
  Config config;
  config.interval_seconds = 5;
  GatewayServer gw(config);
  auto client = gw.Client();

  json device = RequestDevice(*client);
  const std::string code = device["device_code"];
  const std::string user_code = device["user_code"];
  EXPECT_FALSE(code.empty());
  EXPECT_EQ(user_code.size(), 9u);
  EXPECT_EQ(device["verification_uri"], gw.Origin() + "/device");
  EXPECT_EQ(device["verification_uri_complete"], gw.Origin() + "/device?user_code=" + user_code);
  EXPECT_EQ(device["interval"], 5);
  EXPECT_EQ(device["expires_in"], 900);

  auto pending = Poll(*client, code);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->status, 400);
  EXPECT_EQ(BodyJSON(pending)["error"], "authorization_pending");

  // The page shows the code with an Approve button that posts it back.
  auto page = client->Get("/device?user_code=" + user_code);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find(user_code), std::string::npos);
  EXPECT_NE(page->body.find("tavrin on test-box"), std::string::npos);
  EXPECT_NE(page->body.find("id=\"approve\""), std::string::npos);
  EXPECT_NE(page->body.find("method=\"post\" action=\"/device\""), std::string::npos);
  EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");

  // Codes are matched the way people type them.
  std::string typed = user_code;
  // Drops the separator at index 4 and lowers the case, so a code shaped like ABCD-EFGH is sent as
  // abcdefgh and must still match.
  typed.erase(4, 1);
  for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto approved = Decide(*client, typed, "approve");
  ASSERT_TRUE(approved);
  EXPECT_EQ(approved->status, 200);

  // Moves the clock a full interval past the previous poll, which keeps the rule against fast
  // polling out of the result.
  gw.Advance(seconds(5));
  auto granted = Poll(*client, code);
  ASSERT_TRUE(granted);
  ASSERT_EQ(granted->status, 200) << granted->body;
  json token = BodyJSON(granted);
  const std::string access = token["access_token"];
  EXPECT_TRUE(IsSessionTokenForm(access)) << access;
  EXPECT_EQ(token["token_type"], "Bearer");
  EXPECT_GT(token["expires_in"].get<long long>(), 0);
  EXPECT_EQ(token["api_base_url"], gw.Origin() + "/v1");
  EXPECT_TRUE(token["session_id"].is_string());

  json me = BodyJSON(client->Get("/v1/me", Bearer(access)));
  EXPECT_EQ(me["auth"]["kind"], "ide_session");
  EXPECT_EQ(me["auth"]["client_id"], "tavrinhq-cli");
  EXPECT_TRUE(me["auth"]["idle_expires_at"].get<std::string>().ends_with("Z"));
  EXPECT_TRUE(me["auth"]["absolute_expires_at"].is_string());

  // A device code yields one token only.
  gw.Advance(seconds(5));
  EXPECT_EQ(PollError(*client, code), "400 invalid_grant");

  auto revoked = client->Post("/api/ide-auth/revoke", Bearer(access), "", "application/x-www-form-urlencoded");
  ASSERT_TRUE(revoked);
  EXPECT_EQ(revoked->status, 200);
  EXPECT_EQ(gw.gateway().SessionCount(), 0u);
  EXPECT_EQ(client->Get("/v1/me", Bearer(access))->status, 401);
  // The token that was just revoked no longer authorises anything, not even a second revocation.
  EXPECT_EQ(client->Post("/api/ide-auth/revoke", Bearer(access), "", kForm)->status, 401);
}

TEST(DeviceFlow, PollingTooFastIsSlowedDown) {
  Config config;
  config.interval_seconds = 5;
  GatewayServer gw(config);
  auto client = gw.Client();
  const std::string code = RequestDevice(*client)["device_code"];

  EXPECT_EQ(PollError(*client, code), "400 authorization_pending");
  EXPECT_EQ(PollError(*client, code), "400 slow_down");
  // The slow_down grew the interval to ten seconds, as it does the client's.
  gw.Advance(seconds(10));
  EXPECT_EQ(PollError(*client, code), "400 authorization_pending");
  // Only 5 of the required 10 seconds have passed, so this poll is early again and the interval
  // grows to 15.
  gw.Advance(seconds(5));
  EXPECT_EQ(PollError(*client, code), "400 slow_down");
  // A client that waits its interval after the previous answer is never
  // told off, even when its timer runs a little early.
  gw.Advance(milliseconds(14900));
  EXPECT_EQ(PollError(*client, code), "400 authorization_pending");
}

TEST(DeviceFlow, DenialExpiryAndAutoApproval) {
  Config config;
  config.interval_seconds = 1;
  GatewayServer gw(config);
  auto client = gw.Client();

  json denied = RequestDevice(*client);
  ASSERT_EQ(Decide(*client, denied["user_code"], "deny")->status, 200);
  // A decision is final: approving after a denial is a conflict, and the poll still reports
  // access_denied.
  EXPECT_EQ(Decide(*client, denied["user_code"], "approve")->status, 409);
  EXPECT_EQ(PollError(*client, denied["device_code"]), "400 access_denied");

  json stale = RequestDevice(*client);
  // 900 seconds is exactly the announced expires_in, so a code counts as expired at the limit
  // itself. The poll then says expired_token, while the page and the decision answer 404.
  gw.Advance(seconds(900));
  EXPECT_EQ(PollError(*client, stale["device_code"]), "400 expired_token");
  EXPECT_EQ(client->Get("/device?user_code=" + stale["user_code"].get<std::string>())->status, 404);
  EXPECT_EQ(Decide(*client, stale["user_code"], "approve")->status, 404);

  Config automatic;
  automatic.auto_approve = true;
  GatewayServer auto_gw(automatic);
  auto auto_client = auto_gw.Client();
  // With auto_approve the very first poll is granted, with no call to Decide.
  EXPECT_EQ(PollError(*auto_client, RequestDevice(*auto_client)["device_code"]), "granted");
}

TEST(DeviceFlow, MalformedRequestsGetOAuthErrors) {
  GatewayServer gw;
  auto client = gw.Client();
  struct Case {
    std::string path, body, content_type;
    int status;
    std::string error;
  };
  // Kept apart from the bodies so that one case can leave it out and get unsupported_grant_type.
  const std::string grant = "&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code";
  // Each case spoils one thing. The JSON body names the right client but has the wrong content
  // type, "%zz" is not a valid escape, and the last case is well formed but uses a code that was
  // not issued.
  const Case cases[] = {
      {"/api/ide-auth/device", "client_id=someone-else&device_label=x", kForm, 401, "invalid_client"},
      {"/api/ide-auth/device", R"({"client_id":"tavrinhq-cli"})", "application/json", 400, "invalid_request"},
      {"/api/ide-auth/device", "client_id=tavrinhq-cli&device_label=%zz", kForm, 400, "invalid_request"},
      {"/api/ide-auth/token", "client_id=tavrinhq-cli&device_code=abc", kForm, 400, "unsupported_grant_type"},
      {"/api/ide-auth/token", "client_id=other&device_code=abc" + grant, kForm, 401, "invalid_client"},
      {"/api/ide-auth/token", "client_id=tavrinhq-cli" + grant, kForm, 400, "invalid_request"},
      {"/api/ide-auth/token", "client_id=tavrinhq-cli&device_code=never-issued" + grant, kForm, 400, "invalid_grant"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    auto res = client->Post(c.path, c.body, c.content_type);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    json body = BodyJSON(res);
    EXPECT_EQ(body["error"], c.error) << res->body;
    EXPECT_TRUE(body["error_description"].is_string());
  }
  auto revoke = client->Post("/api/ide-auth/revoke", "", kForm);
  ASSERT_TRUE(revoke);
  EXPECT_EQ(revoke->status, 401);
  // The demo key is accepted by the usage endpoint, but revocation takes session tokens only, so
  // it gets the same 401 as a request with no header.
  EXPECT_EQ(client->Post("/api/ide-auth/revoke", Bearer(std::string(kDemoKey)), "", kForm)->status, 401);
}

TEST(DevicePage, EscapesTheClientsLabelAndAsksForACode) {
  GatewayServer gw;
  auto client = gw.Client();
  auto res = client->Post("/api/ide-auth/device",
                          "client_id=tavrinhq-cli&device_label=%3Cscript%3Ealert(1)%3C%2Fscript%3E", kForm);
  const std::string user_code = BodyJSON(res)["user_code"];
  auto page = client->Get("/device?user_code=" + user_code);
  ASSERT_TRUE(page);
  // The label comes from the client and decodes to a script element. It must appear on the page as
  // escaped text, so both the absence of the tag and the presence of the escaped form are checked.
  EXPECT_EQ(page->body.find("<script>"), std::string::npos);
  EXPECT_NE(page->body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);

  auto blank = client->Get("/device");
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->status, 200);
  EXPECT_NE(blank->body.find("name=\"user_code\""), std::string::npos);
  // The code is live here, so the 400 is about the action; the next line has a valid action and an
  // unknown code, which gives 404.
  EXPECT_EQ(Decide(*client, user_code, "maybe")->status, 400);
  EXPECT_EQ(Decide(*client, "ZZZZ-ZZZZ", "approve")->status, 404);
}

// The idle limit is 3600 seconds. Requests after 3000 and 6000 seconds both succeed, because the
// first one restarted the window and only 3000 seconds lie between them. A further gap of exactly
// 3600 seconds ends the session.
TEST(Sessions, ExpireWhenIdleTooLong) {
  Config config;
  config.auto_approve = true;
  config.session_idle = seconds(3600);
  GatewayServer gw(config);
  auto client = gw.Client();
  auto res = Poll(*client, RequestDevice(*client)["device_code"]);
  ASSERT_EQ(res->status, 200);
  const std::string token = BodyJSON(res)["access_token"];
  gw.Advance(seconds(3000));
  EXPECT_EQ(client->Get("/v1/models", Bearer(token))->status, 200);  // use renews the idle window
  gw.Advance(seconds(3000));
  EXPECT_EQ(client->Get("/v1/models", Bearer(token))->status, 200);
  gw.Advance(seconds(3600));
  EXPECT_EQ(client->Get("/v1/models", Bearer(token))->status, 401);
}

}  // namespace
}  // namespace tavrin::devgateway
