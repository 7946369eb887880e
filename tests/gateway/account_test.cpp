/*
 * Exercises the account calls of the gateway client against an in-process fake HTTP server. A test
 * registers a canned reply for a path, makes the call with a key, then compares the returned body
 * or the exact error text and, where it matters, the requests the server recorded. The fixture
 * supplies the server, a deadline and a client, and replies must be registered before the call
 * that needs them. Much of the checking concerns what an error may show: the key and token-shaped
 * text are replaced, control characters are dropped and long bodies are cut.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/context.hpp"
#include "gateway/account.hpp"
#include "gateway/client.hpp"
#include "support/fake_gateway.hpp"

namespace tavrin::gateway {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeGateway;
using testsupport::Reply;

// Being a string_view, it has to be wrapped in std::string wherever a test joins it to other text
// with +.
constexpr std::string_view kSecret = "tvk_live_SECRETkey0123456789";

class AccountTest : public ::testing::Test {
 protected:
  std::string base() const { return gw.baseURL() + "/v1/"; }  // trailing "/" is dropped
  // The 15 seconds start when the fixture is built, which googletest does anew for each test, so
  // all calls within one test share them.
  Context ctx = Context().WithTimeout(15s);
  FakeGateway gw;
  // Declared after gw, so it is destroyed first, while the server still exists.
  http::Client client = NewHTTPClient();
};

TEST_F(AccountTest, FetchMeReturnsBodyAndSendsBearer) {
  gw.On("GET", "/v1/me", Reply::Json(200, R"({"user":{"name":"Ann"}})"));
  auto me = FetchMe(ctx, base(), kSecret, client);
  ASSERT_TRUE(me) << me.error().message();
  EXPECT_EQ(*me, R"({"user":{"name":"Ann"}})");
  EXPECT_EQ(gw.Requests("/v1/me").at(0).header("Authorization"),
            "Bearer " + std::string(kSecret));
}

// The reply is 2 << 20 = 2097152 bytes. FetchMe still succeeds and hands back the first 1048576,
// so an oversized profile is shortened rather than refused, unlike an oversized usage report.
TEST_F(AccountTest, FetchMeCutsAHugeProfileAtOneMiB) {
  const std::string huge(2 << 20, 'x');
  gw.On("GET", "/v1/me", Reply::Json(200, huge));
  auto me = FetchMe(ctx, base(), kSecret, NewHTTPClient());
  ASSERT_TRUE(me) << me.error().message();
  EXPECT_EQ(me->size(), 1048576u);
}

TEST_F(AccountTest, FetchMeErrorStatusCarriesCleanedSnippet) {
  // Each piece of the body meets a different cleaning rule: outer white space is trimmed, the
  // caller's key is replaced, the tvs_ token is replaced by its shape alone, ESC and U+202E
  // vanish, and the invalid byte FF becomes U+FFFD (EF BF BD). The visible "[2J" stays, harmless
  // without its ESC.
  const std::string body = std::string("  denied for ") + std::string(kSecret) +
                           " and tvs_othersession1 \x1b[2J\xE2\x80\xAE\xFF\r\n";
  gw.On("GET", "/v1/me", Reply::Text(401, body));
  auto me = FetchMe(ctx, base(), kSecret, client);
  ASSERT_FALSE(me);
  EXPECT_EQ(StatusOf(me.error()), 401);
  EXPECT_EQ(me.error().message(),
            "gateway error: status 401: denied for [REDACTED] and [REDACTED] [2J\xEF\xBF\xBD");

  // Registering the same route again replaces its reply. With an empty body the message ends at
  // the status, with no dangling colon.
  gw.On("GET", "/v1/me", Reply::Text(500, ""));
  me = FetchMe(ctx, base(), kSecret, client);
  ASSERT_FALSE(me);
  EXPECT_EQ(StatusOf(me.error()), 500);
  EXPECT_EQ(me.error().message(), "gateway error: status 500");
}

TEST_F(AccountTest, RedirectsAreReturnedUnfollowed) {
  // The redirect target would answer 200, so a client that did follow would succeed and be counted
  // here; the zero count at the end proves that the key was not carried there.
  gw.On("GET", "/elsewhere", Reply::Json(200, "{}"));
  const std::string target = gw.baseURL() + "/elsewhere";
  gw.On("GET", "/v1/me", Reply::Redirect(target));
  gw.On("GET", "/v1/models", Reply::Redirect(target, 301));
  gw.On("GET", "/v1/usage", Reply::Redirect(target, 308));

  auto me = FetchMe(ctx, base(), kSecret, client);
  ASSERT_FALSE(me);
  EXPECT_EQ(StatusOf(me.error()), 302);
  EXPECT_TRUE(me.error().is(ErrRedirected));
  EXPECT_EQ(me.error().message(),
            "the gateway redirected the request; TavrinHQ does not follow redirects with "
            "credentials");
  EXPECT_TRUE(ProbeModels(ctx, base(), kSecret, client).error().is(ErrRedirected));
  EXPECT_TRUE(FetchUsage(ctx, base(), kSecret, NewHTTPClient()).error().is(ErrRedirected));
  EXPECT_EQ(gw.Count("/elsewhere"), 0u);
}

// Uses its own 300 ms context instead of the fixture's. The lower bound shows the call really
// waited, with 50 ms of slack for timers, and the upper bound lies well under the fixture's 15
// seconds. StatusOf gives 0 because no response ever arrived.
TEST_F(AccountTest, SilentServerIsCutOffAtTheCallersDeadline) {
  gw.On("GET", "/v1/me", Reply::Hang());
  const auto start = std::chrono::steady_clock::now();
  auto me = FetchMe(Context().WithTimeout(300ms), base(), kSecret, client);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(me);
  EXPECT_EQ(StatusOf(me.error()), 0);
  EXPECT_LT(took, 5s);
  EXPECT_GE(took, 250ms);
  EXPECT_EQ(me.error().message().find(kSecret), std::string::npos);
}

TEST_F(AccountTest, ProbeModels) {
  // A megabyte of spaces is not valid JSON, yet the probe succeeds: a 200 is enough and the body
  // is not parsed.
  gw.On("GET", "/v1/models", Reply::Json(200, std::string(1 << 20, ' ')));
  EXPECT_TRUE(ProbeModels(ctx, base(), kSecret, client).has_value());
  EXPECT_EQ(gw.Requests("/v1/models").at(0).header("Authorization"),
            "Bearer " + std::string(kSecret));

  gw.On("GET", "/v1/models", Reply::Text(500, ""));
  EXPECT_EQ(ProbeModels(ctx, base(), kSecret, client).error().message(),
            "gateway probe failed: status 500");
  gw.On("GET", "/v1/models", Reply::Text(403, "\n forbidden " + std::string(kSecret) + "\n"));
  EXPECT_EQ(ProbeModels(ctx, base(), kSecret, client).error().message(),
            "gateway probe failed: status 403: forbidden [REDACTED]");
}

TEST_F(AccountTest, ProbeTransportErrorHidesTheSecret) {
  // The inner block starts a gateway just to learn an address, then destroys it, so that nothing
  // listens there when the probe connects.
  std::string dead;
  {
    FakeGateway gone;
    dead = gone.baseURL();
  }
  // The secret in the URL stands in for any place a transport message may
  // echo it.
  auto r = ProbeModels(ctx, dead + "/" + std::string(kSecret), kSecret, client);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message().find(kSecret), std::string::npos) << r.error().message();
}

TEST_F(AccountTest, FetchUsageReturnsTheWholeBody) {
  // At 3145738 bytes the body is about three times the limit at which FetchMe cuts, so it shows
  // that the usage call does not share that limit.
  const std::string big = R"({"pad":")" + std::string(3 << 20, 'p') + R"("})";
  gw.On("GET", "/v1/usage", Reply::Json(200, big));
  auto body = FetchUsage(ctx, base(), kSecret, client);
  ASSERT_TRUE(body.has_value()) << body.error().message();
  EXPECT_EQ(*body, big);
}

TEST_F(AccountTest, FetchUsageRefusesAnEndlessBody) {
  // 17 << 20 is 17825792 bytes, one MiB over the limit of 16777216. The result is an error,
  // because a shortened JSON document would be useless to the caller.
  gw.On("GET", "/v1/usage", Reply::Json(200, std::string(17 << 20, ' ')));
  auto body = FetchUsage(ctx, base(), kSecret, client);
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().message(), "usage response is larger than 16777216 bytes");
}

TEST_F(AccountTest, FetchUsageErrorTexts) {
  const std::string html = "<html>\n<head>\t<title>503 Service Unavailable</title></head>\n" +
                           std::string(1000, 'z') + "</html>\n";
  // Newlines and tabs are dropped, not turned into spaces, so the tags close up. The markup takes
  // 57 bytes, which leaves 455 of the z's within the 512-byte cap and cuts off the closing tag.
  const std::string htmlClean =
      ("<html><head><title>503 Service Unavailable</title></head>" + std::string(1000, 'z'))
          .substr(0, 512);
  // The rows fix which text wins. A 401 gives the login hint whatever the body says; otherwise
  // code and message are used, together or alone. An object without either, or null, gives the
  // bare status, while an "error" of the wrong type falls back to the raw body as a snippet. The
  // key is replaced in snippets and in decoded messages alike.
  struct Case {
    int status;
    std::string body, text;
  } cases[] = {
      {401, R"({"error":{"code":"other","message":"whatever"}})", "key rejected; run tavrin login"},
      {429, R"({"error":{"code":"rate_limited","message":"slow down"}})",
       "gateway error rate_limited: slow down"},
      {402, R"({"error":{"code":"budget_exhausted"}})", "gateway error budget_exhausted"},
      {400, R"({"error":{"message":"bad \u001b[1mrequest"}})", "gateway error: bad [1mrequest"},
      {400, R"({"error":{"code":"","message":null}})", "gateway error: status 400"},
      {404, "{}", "gateway error: status 404"},
      {404, "null", "gateway error: status 404"},
      {500, R"({"error":"boom"})", R"(gateway error: status 500: {"error":"boom"})"},
      {500, R"({"error":{"code":7}})", R"(gateway error: status 500: {"error":{"code":7}})"},
      {503, html, "gateway error: status 503: " + htmlClean},
      {502, "", "gateway error: status 502"},
      {403, "echo " + std::string(kSecret), "gateway error: status 403: echo [REDACTED]"},
      {403, std::string(R"({"error":{"code":"c","message":"key )") + std::string(kSecret) + "\"}}",
       "gateway error c: key [REDACTED]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    gw.On("GET", "/v1/usage", Reply::Text(c.status, c.body));
    auto r = FetchUsage(ctx, base(), kSecret, client);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.text);
  }
}

TEST(FetchUsage, TransportErrorIsReportedAsUnreachable) {
  std::string dead;
  {
    FakeGateway gone;
    dead = gone.baseURL();
  }
  auto r = FetchUsage(Context().WithTimeout(15s), dead, "tvk_x", NewHTTPClient());
  ASSERT_FALSE(r.has_value());
  // Only the prefix is compared, since the rest is the transport's own wording.
  EXPECT_TRUE(r.error().message().starts_with("cannot reach gateway: ")) << r.error().message();
}

}  // namespace
}  // namespace tavrin::gateway
