/*
 * Tests the device login calls against a fake gateway: asking for a device code, polling for a
 * token and revoking a session. The first two post a form and decode JSON, and the tests pin both
 * the exact bytes sent and the fields read back. Failures fall into distinct kinds that callers
 * can tell apart by type: an OAuth error code, some other status, an unusable success body, or a
 * redirect. Server text inside these errors is cleaned and capped before it is shown.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/context.hpp"
#include "base/text.hpp"
#include "gateway/client.hpp"
#include "gateway/device.hpp"
#include "support/fake_gateway.hpp"

namespace tavrin::gateway {
namespace {

using testsupport::FakeGateway;
using testsupport::Reply;

class DeviceTest : public ::testing::Test {
 protected:
  // One deadline covers all the calls of a test, including those made in a loop over cases.
  Context ctx = Context().WithTimeout(std::chrono::seconds(15));
  FakeGateway gw;
  http::Client client = NewHTTPClient();
};

TEST_F(DeviceTest, DeviceRequestSendsExactFormAndDecodesAnswer) {
  // The "unknown" member must be ignored, so that a server may add fields without breaking the
  // decoding.
  gw.On("POST", "/api/ide-auth/device",
        Reply::Json(200, R"({"device_code":"dc-1","user_code":"ABCD-EFGH",)"
                         R"("verification_uri":"https://c/device",)"
                         R"("verification_uri_complete":"https://c/device?code=ABCD-EFGH",)"
                         R"("expires_in":600,"interval":5,"unknown":[1,2]})"));
  // The trailing slash on the base must not yield a double slash in the path, or the registered
  // route would not match. The label holds a space and an ampersand to test form encoding: they
  // become "+" and "%26", so the label cannot start a new form field.
  auto auth = RequestDevice(ctx, gw.baseURL() + "/", "my laptop & co", client);
  ASSERT_TRUE(auth.has_value()) << auth.error().message();
  EXPECT_EQ(auth->DeviceCode, "dc-1");
  EXPECT_EQ(auth->UserCode, "ABCD-EFGH");
  EXPECT_EQ(auth->VerificationURI, "https://c/device");
  EXPECT_EQ(auth->VerificationURIComplete, "https://c/device?code=ABCD-EFGH");
  EXPECT_EQ(auth->ExpiresIn, 600);
  EXPECT_EQ(auth->Interval, 5);

  auto reqs = gw.Requests("/api/ide-auth/device");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, "client_id=tavrinhq-cli&device_label=my+laptop+%26+co");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // No credential exists yet at this stage, so none may be sent.
  EXPECT_FALSE(reqs[0].header("Authorization").has_value());
}

TEST_F(DeviceTest, TokenPollSendsExactFormAndDecodesAnswer) {
  gw.On("POST", "/api/ide-auth/token",
        Reply::Json(200, R"({"access_token":"tvs_tok","token_type":"Bearer","expires_in":3600,)"
                         R"("scope":"gateway","session_id":"s1","api_base_url":"https://gw/v1"})"));
  // The slash in the device code must arrive as %2F, just as the colons of the grant type arrive
  // as %3A.
  auto tok = PollToken(ctx, gw.baseURL(), "dc/1", client);
  ASSERT_TRUE(tok.has_value()) << tok.error().message();
  EXPECT_EQ(tok->AccessToken, "tvs_tok");
  EXPECT_EQ(tok->TokenType, "Bearer");
  EXPECT_EQ(tok->ExpiresIn, 3600);
  EXPECT_EQ(tok->Scope, "gateway");
  EXPECT_EQ(tok->SessionID, "s1");
  EXPECT_EQ(tok->APIBaseURL, "https://gw/v1");
  EXPECT_EQ(gw.Requests("/api/ide-auth/token").at(0).body,
            "client_id=tavrinhq-cli&device_code=dc%2F1&grant_type="
            "urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
}

// A non-empty string in "error" makes the failure a PollError, which lets a polling loop tell
// "authorization_pending" from a final refusal by its Code. An empty description leaves out the
// parentheses. In the last row the 100-byte code is cut to 64, and the description of 510 d's and
// two 2-byte characters, 514 bytes, is cut to 512, which keeps the first of those characters
// whole.
TEST_F(DeviceTest, OAuthErrorAnswersBecomePollErrors) {
  struct Case {
    std::string body;
    std::string code, description, text;
  } cases[] = {
      {R"({"error":"authorization_pending","error_description":""})", "authorization_pending", "",
       "device authorization: authorization_pending"},
      {R"({"error":"access_denied","error_description":"user said\nno \u001b[2J"})",
       "access_denied", "user saidno [2J", "device authorization: access_denied (user saidno [2J)"},
      {"{\"error\":\"" + std::string(100, 'e') + "\",\"error_description\":\"" +
           std::string(510, 'd') + "\xC3\xA9\xC3\xA9\"}",
       std::string(64, 'e'), std::string(510, 'd') + "\xC3\xA9",
       "device authorization: " + std::string(64, 'e') + " (" + std::string(510, 'd') +
           "\xC3\xA9)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    gw.On("POST", "/api/ide-auth/token", Reply::Json(400, c.body));
    auto tok = PollToken(ctx, gw.baseURL(), "dc", client);
    ASSERT_FALSE(tok.has_value());
    const PollError* pe = tok.error().as<PollError>();
    ASSERT_NE(pe, nullptr) << tok.error().message();
    EXPECT_EQ(pe->Code, c.code);
    // The stored field is already cleaned, not just the message built from it.
    EXPECT_EQ(pe->Description, c.description);
    EXPECT_EQ(pe->StatusCode, 400);
    EXPECT_EQ(tok.error().message(), c.text);
  }
}

// An "error" that is empty or not a string does not count as an OAuth answer, so the raw body is
// reported as a snippet under the status. A body of white space alone trims to nothing and leaves
// just the status.
TEST_F(DeviceTest, OtherErrorAnswersBecomeDeviceStatusErrors) {
  struct Case {
    int status;
    std::string body, text;
  } cases[] = {
      {400, R"({"error":"","error_description":"x"})",
       R"(device endpoint: status 400: {"error":"","error_description":"x"})"},
      {400, R"({"error":42})", R"(device endpoint: status 400: {"error":42})"},
      {502, "  <html>\r\n\tBad Gateway tvs_leakedtoken\x1b[0m</html>\n",
       "device endpoint: status 502: <html>Bad Gateway [REDACTED][0m</html>"},
      {500, "", "device endpoint: status 500"},
      {429, "   \n", "device endpoint: status 429"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    gw.On("POST", "/api/ide-auth/device", Reply::Text(c.status, c.body));
    auto auth = RequestDevice(ctx, gw.baseURL(), "label", client);
    ASSERT_FALSE(auth.has_value());
    const DeviceStatusError* se = auth.error().as<DeviceStatusError>();
    ASSERT_NE(se, nullptr) << auth.error().message();
    EXPECT_EQ(se->StatusCode, c.status);
    EXPECT_EQ(auth.error().message(), c.text);
    // The two error types must stay exclusive, or a caller testing for PollError first would take
    // a broken server for an OAuth answer.
    EXPECT_EQ(auth.error().as<PollError>(), nullptr);
  }
}

// A 200 is not trusted by itself. Numbers given as strings or fractions, text after the object and
// a top-level array fail in parsing; missing or empty codes and an unprintable user code are
// caught after it. Parse errors are compared by prefix because the parser's detail follows.
TEST_F(DeviceTest, BadSuccessAnswersAreRefused) {
  struct Case {
    std::string body, prefix;
  } cases[] = {
      {R"({"device_code":"d","user_code":"U","expires_in":"600"})", "parse device response: "},
      {R"({"device_code":"d","user_code":"U","expires_in":1.5})", "parse device response: "},
      {R"({"device_code":"d","user_code":"U"} trailing)", "parse device response: "},
      {R"([1])", "parse device response: "},
      {R"({"device_code":"","user_code":"U"})", "device response is missing device_code or user_code"},
      {R"({"device_code":"d"})", "device response is missing device_code or user_code"},
      {R"({"device_code":"d","user_code":"AB CD"})",
       "device response carries an unusable user_code (must be 1-64 bytes of printable text)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    gw.On("POST", "/api/ide-auth/device", Reply::Json(200, c.body));
    auto auth = RequestDevice(ctx, gw.baseURL(), "label", client);
    ASSERT_FALSE(auth.has_value());
    EXPECT_TRUE(auth.error().message().starts_with(c.prefix)) << auth.error().message();
  }
}

TEST_F(DeviceTest, RedirectIsNotFollowed) {
  // If the redirect were followed, the device code in the form could reach another address.
  gw.On("POST", "/api/ide-auth/token", Reply::Redirect(gw.baseURL() + "/elsewhere"));
  auto tok = PollToken(ctx, gw.baseURL(), "dc", NewHTTPClient());
  ASSERT_FALSE(tok.has_value());
  EXPECT_TRUE(tok.error().is(ErrRedirected));
  EXPECT_EQ(gw.Count("/elsewhere"), 0u);
}

// Even 204, a success status in HTTP, counts as failure, so a caller never takes a session for
// revoked without the one expected answer. The message gives the status alone and leaves out the
// server's body.
TEST_F(DeviceTest, RevocationSucceedsOnlyOn200) {
  gw.On("POST", "/api/ide-auth/revoke", Reply::Json(200, "{}"));
  ASSERT_TRUE(RevokeSession(ctx, gw.baseURL(), "tvs_tok", client).has_value());
  auto req = gw.Requests("/api/ide-auth/revoke").at(0);
  EXPECT_EQ(req.header("Authorization"), "Bearer tvs_tok");
  EXPECT_EQ(req.body, "");
  EXPECT_FALSE(req.header("Content-Type").has_value()) << "no body, so no form content type";

  for (int status : {401, 204, 500}) {
    gw.On("POST", "/api/ide-auth/revoke", Reply::Json(status, R"({"error":"x"})"));
    auto r = RevokeSession(ctx, gw.baseURL(), "tvs_tok", client);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "revoke failed: status " + std::to_string(status));
  }
  // A 307 asks the client to repeat the same POST elsewhere, so following it would offer the
  // session token to the new location.
  gw.On("POST", "/api/ide-auth/revoke", Reply::Redirect("/x", 307));
  EXPECT_TRUE(RevokeSession(ctx, gw.baseURL(), "tvs_tok", client).error().is(ErrRedirected));
}

TEST(RevokeSession, TransportErrorHidesTheToken) {
  std::string base;
  {
    FakeGateway gw;
    base = gw.baseURL();
  }  // stopped: connections are refused now
  // The token is put in the URL as well, since transport errors often quote the URL they failed
  // on.
  auto r = RevokeSession(Context().WithTimeout(std::chrono::seconds(15)),
                         base + "/tvs_secrettoken", "tvs_secrettoken", NewHTTPClient());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message().find("tvs_secrettoken"), std::string::npos) << r.error().message();
}

TEST(ValidUserCode, AcceptsOnlyPrintableCompactCodes) {
  // The limit counts bytes: 64 pass and 65 fail, and non-ASCII letters are allowed. Some literals
  // are split in two because a hex escape takes in every hex digit after it, so "\x8BCD" would be
  // read as one oversized escape.
  struct Case {
    std::string code;
    bool ok;
  } cases[] = {
      {"ABCD-EFGH", true},
      {std::string(64, 'A'), true},
      {"\xC3\x84\xC3\x96", true},
      {"", false},
      {std::string(65, 'A'), false},
      {"AB CD", false},
      {"AB\tCD", false},
      {"ABCD\n", false},
      {"AB\xE2\x80\x8B" "CD", false},  // zero-width space
      {"AB\xFF", false},               // invalid UTF-8
      {"\xC2\xA0" "ABC", false},       // no-break space at the start
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(text::Quote(c.code));
    EXPECT_EQ(ValidUserCode(c.code), c.ok);
  }
}

}  // namespace
}  // namespace tavrin::gateway
