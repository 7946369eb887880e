/*
 * Runs the device sign-in against a scripted console and checks its requests, waits, messages and
 * the credentials file it leaves. The flow tests script the answers first and then call
 * loginDevice(), which runs LoginDevice on the fake clock unless a test swaps in the real one; the
 * later groups call SaveDeviceSession and the smaller rule functions directly. Each loginDevice()
 * call overwrites out and err, but the clock, its recorded sleeps, the opened links and the
 * request log carry on within a test. A test that runs the flow again therefore resets what it
 * measures or compares with an earlier count.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <sstream>
#include <thread>

#include "app/browser.hpp"
#include "app/deviceflow.hpp"
#include "app/deviceflow_fixture.hpp"
#include "app/login_support.hpp"
#include "base/format.hpp"
#include "credentials/credentials.hpp"
#include "gateway/client.hpp"
#include "support/fake_tool.hpp"

namespace tavrin::app {
namespace {

using namespace std::chrono_literals;
using devicetest::DeviceFlowTest;
using logintest::FakeClock;
using testsupport::FakeGateway;
using logintest::Reply;
using logintest::SessionToken;
using testsupport::ScopedEnv;

// The answer that keeps the flow polling: it is neither a failure nor an end, and it sets the
// count of consecutive failures back.
constexpr char kPending[] = R"({"error":"authorization_pending","error_description":""})";


TEST_F(DeviceFlowTest, GrantedSessionIsShownPolledAndStored) {
  deviceAnswer();
  // The sequence gives one answer per poll, so the flow has to survive one pending answer before
  // it gets the token.
  gw.OnSequence("POST", "/api/ide-auth/token", {Reply::Json(400, kPending), granted(SessionToken('n'))});

  auto r = loginDevice();
  ASSERT_TRUE(r.has_value()) << r.error().message();

  auto device = gw.Requests("/api/ide-auth/device");
  ASSERT_EQ(device.size(), 1u);
  // The body is form-encoded: the spaces of the label become plus signs, and further down the
  // colons of the grant type become %3A.
  EXPECT_EQ(device[0].body, "client_id=tavrinhq-cli&device_label=tavrin+on+devbox");
  EXPECT_FALSE(device[0].header("Authorization").has_value());
  auto token = gw.Requests("/api/ide-auth/token");
  ASSERT_EQ(token.size(), 2u);
  EXPECT_EQ(token[0].body,
            "client_id=tavrinhq-cli&device_code=dev-123&grant_type="
            "urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");

  EXPECT_EQ(out, "Open this URL to finish signing in:\n" + link() + "\n\nYour code: ABCD-EFGH\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(opened, std::vector<std::string>{link()});
  // A wait comes before every poll, the first one included, so two polls make two waits of 5 s.
  EXPECT_EQ(clock.sleeps, (std::vector<std::chrono::milliseconds>{5s, 5s}));

  auto stored = store().Load();
  ASSERT_TRUE(stored.has_value()) << stored.error().message();
  EXPECT_EQ(stored->BaseURL, gatewayBase());
  EXPECT_EQ(stored->APIKey, "");
  ASSERT_TRUE(stored->Session);
  EXPECT_EQ(stored->Session->Token, SessionToken('n'));
  EXPECT_EQ(stored->Session->ClientID, "tavrinhq-cli");
  EXPECT_EQ(stored->Session->DeviceLabel, "tavrin on devbox");
  EXPECT_EQ(stored->Session->ConsoleOrigin, console());
  // Signed in at 10:00:10 (two 5-second waits), valid for an hour.
  EXPECT_EQ(stored->Session->IdleExpiresAt, "2024-05-01T11:00:10Z");
  // The scripted grant carries only expires_in, which fills the idle expiry; nothing in it gives
  // an absolute one.
  EXPECT_EQ(stored->Session->AbsoluteExpiresAt, "");
  EXPECT_EQ(revokeCount(), 0u);
}

TEST_F(DeviceFlowTest, ReplacedSessionIsRevokedAfterTheSaveAndAKeyIsDropped) {
  const std::string oldToken = SessionToken('o');
  // The extra key is one the program does not know. It has to come through the load and save of
  // the new session with its raw JSON text intact, quotes included.
  config.WriteCredentials(sessionFile(oldToken, R"("theme":"dark",)"));
  deviceAnswer();
  gw.On("POST", "/api/ide-auth/token", granted(SessionToken('n')));
  // The order is checked inside the handler, as it cannot be seen once the flow is over. A
  // revocation that came too early would get 409, which is no confirmation, and the empty err
  // below would then fail.
  gw.OnHandler("POST", "/api/ide-auth/revoke", [this](const testsupport::RecordedRequest&) {
    // The new session must already be on disk when the old one is revoked.
    auto now = store().Load();
    bool saved = now && now->Session && now->Session->Token == SessionToken('n');
    return Reply::Json(saved ? 200 : 409, "{}");
  });

  auto r = loginDevice();
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // The old token authorizes its own revocation; the new one is not used for it.
  EXPECT_EQ(revokedBearers(), std::vector<std::string>{"Bearer " + oldToken});
  EXPECT_EQ(err, "");
  auto stored = store().Load();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->extra.at("theme"), R"("dark")");

  // A console that does not confirm leaves a note, and the sign-in stands.
  config.WriteCredentials(sessionFile(oldToken));
  // Writing the old session back gives the second run something to revoke again, while the grant
  // scripted above still answers its poll. The failed revocation shows only in err, and the result
  // stays a success.
  gw.On("POST", "/api/ide-auth/revoke", Reply::Json(500, "{}"));
  ASSERT_TRUE(loginDevice().has_value());
  EXPECT_EQ(err, std::string(notConfirmedRevokedNote) + "\n");
}

TEST_F(DeviceFlowTest, StoredAPIKeyIsReplacedWithANotice) {
  config.WriteCredentials(R"({"api_key":"tvk_live_old","base_url":")" + gatewayBase() + R"(","theme":"dark"})");
  deviceAnswer();
  // A lifetime of 0 means that none is known. It must not be added to the sign-in time, which
  // would store a session that has already expired.
  gw.On("POST", "/api/ide-auth/token", granted(SessionToken('n'), 0));

  ASSERT_TRUE(loginDevice().has_value());
  EXPECT_NE(out.find("replacing the stored API key with a device session (create an API key in the "
                           "console (Keys page), then run: tavrin login --key <your-key>)\n"),
            std::string::npos);
  // The raw text is searched, not the loaded record, because the point is that the keys are absent
  // from the file. A loaded record would show an empty string for a missing key and for an empty
  // one alike.
  auto raw = config.ReadCredentials().value_or("");
  EXPECT_EQ(raw.find("api_key"), std::string::npos) << raw;
  EXPECT_EQ(raw.find("idle_expires_at"), std::string::npos) << "expires_in 0 stores no expiry";
  EXPECT_NE(raw.find(R"("theme":"dark")"), std::string::npos);
  EXPECT_EQ(revokeCount(), 0u) << "API keys are never revoked";
}

TEST_F(DeviceFlowTest, TokenForAnotherGatewayIsRevokedAndNothingIsStored) {
  const std::string before = sessionFile(SessionToken('o'));
  config.WriteCredentials(before);
  deviceAnswer();
  // The grant is valid except for its api_base_url, so the refusal can come only from comparing
  // that address with the login gateway.
  gw.On("POST", "/api/ide-auth/token", granted(SessionToken('n'), 3600, "https://evil.example/v1"));
  gw.On("POST", "/api/ide-auth/revoke", Reply::Json(200, "{}"));

  auto r = loginDevice();
  ASSERT_FALSE(r.has_value());
  // The message names origins only: the /v1 of the answered address is dropped. The token is kept
  // out of it too, since error texts end up on terminals and in logs.
  EXPECT_EQ(r.error().message(), "the device server's api_base_url https://evil.example does not match the login "
                                 "gateway " + gw.baseURL() + "; refusing to store the session");
  EXPECT_EQ(r.error().message().find(SessionToken('n')), std::string::npos);
  // The whole file is compared as text, so even a rewrite with the same content in another layout
  // would fail.
  EXPECT_EQ(config.ReadCredentials(), before);
  EXPECT_EQ(revokedBearers(), std::vector<std::string>{"Bearer " + SessionToken('n')})
      << "only the refused token is revoked, never the stored one";
}

TEST_F(DeviceFlowTest, PollAnswersThatEndTheFlow) {
  const std::string hint = "; the console URL may be wrong (check TAVRIN_CONSOLE_URL or TAVRIN_BASE_URL)";
  struct Case {
    Reply reply;
    std::string message;
    // How many polls the flow makes before it ends. A definite OAuth code, a 404 or a redirect
    // ends it at the first; a 503 or an unreadable 200 counts as a passing failure, and the eighth
    // in a row ends it.
    std::size_t polls;
  } cases[] = {
      {Reply::Json(400, R"({"error":"access_denied"})"), "sign-in was denied", 1},
      {Reply::Json(400, R"({"error":"expired_token"})"), "device sign-in expired; run tavrin login again", 1},
      {Reply::Json(400, R"({"error":"invalid_grant"})"),
       "device sign-in was completed elsewhere or consumed; run tavrin login again", 1},
      {Reply::Json(400, R"({"error":"unsupported_grant_type","error_description":"nope"})"),
       "device sign-in failed: the console returned status 400 with device-flow error \"unsupported_grant_type\"" +
           hint,
       1},
      {Reply::Text(404, "<html>not here</html>"), "device sign-in failed: the console returned status 404" + hint, 1},
      {Reply::Redirect("https://elsewhere.example/"),
       "the gateway redirected the request; TavrinHQ does not follow redirects with credentials", 1},
      {Reply::Text(503, "busy"),
       "device sign-in stopped after 8 consecutive gateway failures; check your network and run tavrin login again",
       8},
      {Reply::Text(200, "not json"),
       "device sign-in stopped after 8 consecutive gateway failures; check your network and run tavrin login again",
       8},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.message);
    FakeClock fresh;
    // Each case starts at the same instant. The request log cannot be turned back like the clock,
    // so the polls of a case are the difference from the count taken before it.
    clock.now = fresh.now;
    const std::size_t before = polls();
    deviceAnswer();
    gw.On("POST", "/api/ide-auth/token", c.reply);
    auto r = loginDevice();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(polls() - before, c.polls);
  }
  // Checked once after the loop: had one of the cases written the file, it would still be there.
  EXPECT_FALSE(config.ReadCredentials().has_value()) << "nothing is written before a token is issued";
}

TEST_F(DeviceFlowTest, FailureCountResetsOnPendingAndServerOAuthErrorsRunToTheDeadline) {
  deviceAnswer(600, 5);
  // Seven failures, a pending answer, seven more and the grant make 16 polls. The limit is 8 in a
  // row, so the flow gets through only if the pending answer clears the count; without that, the
  // first 503 would be the eighth failure.
  std::vector<Reply> seq(7, Reply::Text(502, "bad gateway"));
  seq.push_back(Reply::Json(400, kPending));
  for (int i = 0; i < 7; ++i) seq.push_back(Reply::Text(503, ""));
  seq.push_back(granted(SessionToken('n')));
  gw.OnSequence("POST", "/api/ide-auth/token", seq);
  auto r = loginDevice();
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(polls(), 16u);

  // A 5xx that still names an OAuth code restarts the count at one, so it
  // never stops the flow by itself; the deadline does.
  FakeClock fresh;
  clock.now = fresh.now;
  clock.sleeps.clear();
  deviceAnswer(60, 5);
  gw.On("POST", "/api/ide-auth/token", Reply::Json(503, R"({"error":"server_error"})"));
  r = loginDevice();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "device sign-in expired; run tavrin login again");
  // A window of 60 s holds twelve waits of 5 s. That leaves room for more than eight failed polls,
  // so reaching the deadline shows that these answers did not add up.
  EXPECT_EQ(clock.sleeps.size(), 12u);
  EXPECT_EQ(slept(), 60s);
}

TEST_F(DeviceFlowTest, IntervalAndWindowFollowTheServerWithinBounds) {
  struct Case {
    long long expiresIn, interval;
    // firstWait is the interval the flow settles on, and window is the sum of all its waits up to
    // the deadline.
    std::chrono::milliseconds firstWait, window;
  } cases[] = {
      {60, 0, 5s, 60s},        // no interval: 5 seconds
      {600, 1000, 300s, 600s},  // capped at 300 seconds
      {0, 300, 300s, 900s},     // no lifetime: 900 seconds
      {7200, 300, 300s, 1800s},  // capped at 1800 seconds
      {62, 5, 5s, 62s},          // the last wait is cut to the deadline
  };
  // The console answers pending for good, so only the deadline can end these flows.
  gw.On("POST", "/api/ide-auth/token", Reply::Json(400, kPending));
  for (const auto& c : cases) {
    SCOPED_TRACE(Format("expires_in %d interval %d", c.expiresIn, c.interval));
    FakeClock fresh;
    clock.now = fresh.now;
    clock.sleeps.clear();
    deviceAnswer(c.expiresIn, c.interval);
    auto r = loginDevice();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "device sign-in expired; run tavrin login again");
    ASSERT_FALSE(clock.sleeps.empty());
    EXPECT_EQ(clock.sleeps.front(), c.firstWait);
    // The sum has to match exactly, so no wait may run past the deadline. With 62 s and an
    // interval of 5 s, twelve waits make 60 s and the thirteenth is cut to 2 s.
    EXPECT_EQ(slept(), c.window);
  }
}

TEST_F(DeviceFlowTest, SlowDownAnd429LengthenTheIntervalUpToTheCap) {
  // The longest window the flow accepts leaves room for the waits of both runs: 50 s in the first
  // and 898 s in the second.
  deviceAnswer(1800, 5);
  gw.OnSequence("POST", "/api/ide-auth/token",
                {Reply::Json(400, R"({"error":"slow_down"})"), Reply::Text(429, "too many"),
                 Reply::Json(400, R"({"error":"slow_down"})"), granted(SessionToken('n'))});
  ASSERT_TRUE(loginDevice().has_value());
  // slow_down and a bare 429 each add 5 s to the interval for good. The first wait comes before
  // any answer and so still has the scripted 5 s.
  EXPECT_EQ(clock.sleeps, (std::vector<std::chrono::milliseconds>{5s, 10s, 15s, 20s}));

  FakeClock fresh;
  clock.now = fresh.now;
  clock.sleeps.clear();
  deviceAnswer(1800, 298);
  gw.OnSequence("POST", "/api/ide-auth/token",
                {Reply::Json(400, R"({"error":"slow_down"})"), Reply::Json(400, R"({"error":"slow_down"})"),
                 granted(SessionToken('n'))});
  ASSERT_TRUE(loginDevice().has_value());
  // 298 s plus 5 s would be 303 s, which is cut to 300 s; the second slow_down then changes
  // nothing.
  EXPECT_EQ(clock.sleeps, (std::vector<std::chrono::milliseconds>{298s, 300s, 300s}));
}

TEST_F(DeviceFlowTest, UnsafeAddressesAreRefusedBeforeAnyRequest) {
  struct Case {
    // The messages repeat at most an origin. The path /admin is left out, the user and password of
    // the second case are mentioned but not printed, and an address with no scheme has no origin
    // to show.
    std::string base, consoleEnv, message;
  } cases[] = {
      {"api.example.com/v1", "",
       "refusing device sign-in: the gateway URL is not valid: it is not an absolute URL (a scheme and host are "
       "required); it must be https, or http on a loopback host"},
      {"https://me:pw@api.example.com/v1", "",
       "refusing device sign-in: the gateway URL is not valid: it carries account credentials; it must be https, "
       "or http on a loopback host"},
      {"http://[::1/v1", "",
       "refusing device sign-in: the gateway URL is not valid: it could not be parsed; it must be https, or http "
       "on a loopback host"},
      {"http://api.example.com/v1", "",
       "refusing device sign-in: the gateway http://api.example.com is not https (only a loopback http gateway is "
       "allowed)"},
      {"ftp://api.example.com/v1", "",
       "refusing device sign-in: the gateway ftp://api.example.com is not https (only a loopback http gateway is "
       "allowed)"},
      {"", "https://console.example/admin",
       "refusing device sign-in: TAVRIN_CONSOLE_URL is not a valid console origin (expected https, or http on a "
       "loopback host, with no path/query/userinfo); got https://console.example"},
      {"", "http://console.example",
       "refusing device sign-in: TAVRIN_CONSOLE_URL is not a valid console origin (expected https, or http on a "
       "loopback host, with no path/query/userinfo); got http://console.example"},
      {"", "console.example",
       "refusing device sign-in: TAVRIN_CONSOLE_URL is not a valid console origin (expected https, or http on a "
       "loopback host, with no path/query/userinfo)"},
  };
  std::string allOut;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base + " " + c.consoleEnv);
    auto r = loginDevice([&](CommandEnv& env) {
      // An empty column leaves the variable as the fixture set it, so each case spoils one address
      // and keeps the other usable.
      if (!c.base.empty()) env.vars["TAVRIN_BASE_URL"] = c.base;
      if (!c.consoleEnv.empty()) env.vars["TAVRIN_CONSOLE_URL"] = c.consoleEnv;
    });
    // Every call overwrites out, so it is gathered here, before an assertion can leave the test.
    // At the end it must be empty: a refused address shows neither a link nor a code.
    allOut += out;
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.message);
  }
  EXPECT_EQ(gw.Requests().size(), 0u);
  EXPECT_EQ(allOut, "");
}

TEST_F(DeviceFlowTest, ConsoleFromTheEnvironmentAndGatewayFromTheEnvironment) {
  logintest::ScriptedServer consoleServer(*network, "https://console.test");
  // The answer has no verification_uri_complete, so this flow has only the plain link to work
  // with. Its host must be that of the second server, as links are checked against the console in
  // use.
  consoleServer.On("POST", "/api/ide-auth/device",
                   Reply::Json(200, R"({"device_code":"d","user_code":"UC","verification_uri":")" +
                                        consoleServer.baseURL() + R"(/device","expires_in":60,"interval":5})"));
  // granted() names gatewayBase() as the API address. The token is accepted because
  // TAVRIN_BASE_URL is set to the same gateway below, though the console is on another host.
  consoleServer.On("POST", "/api/ide-auth/token", granted(SessionToken('e')));
  ASSERT_TRUE(loginDevice([&](CommandEnv& env) {
                env.vars["TAVRIN_BASE_URL"] = gatewayBase();
                env.vars["TAVRIN_CONSOLE_URL"] = consoleServer.baseURL() + "/";
              }).has_value());
  // The sign-in talks to the console alone. The gateway address is compared and stored, but no
  // request goes there.
  EXPECT_EQ(gw.Requests().size(), 0u);
  auto stored = store().Load();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->BaseURL, gatewayBase());
  EXPECT_EQ(stored->Session->ConsoleOrigin, consoleServer.baseURL() + "/") << "kept as given";
}

TEST_F(DeviceFlowTest, VerificationLinkFallbacksAndBrowserNotes) {
  // All four runs get the same token. A stored session with that token is not reported as a
  // previous one, so no revocation note can mix with the browser notes that err is compared with.
  gw.On("POST", "/api/ide-auth/token", granted(SessionToken('n')));

  // The complete link points elsewhere: the plain one is shown and opened.
  deviceAnswer(600, 5, "https://phish.example/device?user_code=ABCD-EFGH");
  ASSERT_TRUE(loginDevice().has_value());
  EXPECT_EQ(opened, std::vector<std::string>{console() + "/device"});
  // The line breaks on both sides make sure that the plain link stands alone on its line, without
  // the user code as a query.
  EXPECT_NE(out.find("\n" + console() + "/device\n"), std::string::npos);
  EXPECT_EQ(out.find("phish"), std::string::npos);

  // Neither link is usable: a note names the console, no link, no browser.
  opened.clear();
  deviceAnswer(600, 5, "https://phish.example/a", "javascript:alert(1)");
  ASSERT_TRUE(loginDevice().has_value());
  EXPECT_TRUE(opened.empty());
  // The code is still shown, as the user needs it at the console. Only the part with the link is
  // left out, and the address in the note is built from the console's own origin.
  EXPECT_EQ(out, "Your code: ABCD-EFGH\n");
  EXPECT_EQ(err, "note: the server-supplied verification link could not be validated; open " + console() +
                           "/device yourself and enter your code.\n");

  // A browser that fails leaves a note; the flow goes on.
  opened.clear();
  // This result stays in force for the last run too, but no browser is started there, so it has no
  // effect.
  browserResult = Fail(Error("no browser opener succeeded"));
  deviceAnswer();
  ASSERT_TRUE(loginDevice().has_value());
  EXPECT_EQ(err, "note: could not open a browser; use the link above (no browser opener succeeded)\n");

  // Over SSH the link is printed but no browser is started, not even the
  // user's own.
  opened.clear();
  ASSERT_TRUE(loginDevice([](CommandEnv& env) {
                env.vars["SSH_TTY"] = "/dev/pts/3";
                env.vars["BROWSER"] = "firefox";
              }).has_value());
  EXPECT_TRUE(opened.empty());
  EXPECT_NE(out.find(link()), std::string::npos);
}

TEST_F(DeviceFlowTest, CancellingTheContextEndsAWaitAtOnce) {
  // The first wait would last 60 real seconds. Ending in under 5 s is therefore possible only if
  // the cancellation breaks into the wait.
  deviceAnswer(600, 60);
  gw.On("POST", "/api/ide-auth/token", Reply::Json(400, kPending));
  // The real clock and waits.
  const auto realClock = [](CommandEnv& env) {
    // The adjustment runs after loginDevice() has set the fake clock, so these two replace it. The
    // sleep has to go through the context; a plain thread sleep would not notice the cancellation.
    env.now = SystemNow;
    env.sleep = [](const Context& c, std::chrono::milliseconds d) { (void)c.Sleep(d); };
  };
  const Context ctx = Context().WithCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    ctx.Cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto r = loginDevice(realClock, ctx);
  // The join comes before the assertions because a failed ASSERT returns from the test, and
  // destroying a thread that can still be joined ends the whole process.
  canceller.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(ErrLoginCancelled));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The cancellation fell into the first wait, which comes before the first poll.
  EXPECT_EQ(polls(), 0u);

  // A device request under way is cut off as well.
  gw.On("POST", "/api/ide-auth/device", Reply::Hang());
  const Context ctx2 = Context().WithCancel();
  std::thread canceller2([&] {
    std::this_thread::sleep_for(300ms);
    ctx2.Cancel();
  });
  r = loginDevice(realClock, ctx2);
  canceller2.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(ErrLoginCancelled));
}

// --- Storing the session -------------------------------------------------------

class StoreSessionTest : public logintest::SignInTest {
 protected:
  // The instant is 2024-05-01T10:00:00Z, and the zero offset makes times print with a Z. The
  // expected expiry texts and the name of the kept damaged file are worked out from it.
  const WallTime signIn{std::chrono::system_clock::time_point(std::chrono::seconds(1714557600)), 0s};

  // An answer that passes every check if the token is well formed, so a test changes just the
  // field it is about.
  gateway::TokenResponse answer(std::string token) const {
    gateway::TokenResponse t;
    t.AccessToken = std::move(token);
    t.TokenType = "Bearer";
    t.ExpiresIn = 3600;
    t.APIBaseURL = gatewayBase();
    return t;
  }
  // An empty base stands for the scripted gateway. The notes are dropped here; a test that reads
  // them calls SaveDeviceSession itself.
  Result<PreviousSession> save(const gateway::TokenResponse& t, std::string_view base = "") {
    std::ostringstream notes;
    return SaveDeviceSession(store(), base.empty() ? gatewayBase() : base, console(), "tavrin on box", signIn, t,
                             EnvMap{}, notes);
  }
};

TEST_F(StoreSessionTest, TokenFormAndTypeAreChecked) {
  const std::string malformed =
      "the device server returned a malformed access_token (expected a tvs_ token of 32-128 characters); "
      "sign-in failed";
  // Lengths 31 and 129 are refused next to the accepted 32 and 128, which pins both ends of the
  // range. Surrounding white space is not trimmed but makes the token malformed. The type is
  // compared without regard to case, and an empty one passes as Bearer.
  struct Case {
    std::string token, type, message;  // empty message: accepted
  } cases[] = {
      {"", "Bearer", "the device server returned an empty access_token; sign-in failed"},
      {SessionToken('a', 31), "Bearer", malformed},
      {SessionToken('a', 32), "Bearer", ""},
      {SessionToken('Z', 128), "bearer", ""},
      {SessionToken('-', 129), "Bearer", malformed},
      {SessionToken('a', 40) + ".x", "Bearer", malformed},
      {SessionToken('a', 40) + " ", "Bearer", malformed},
      {SessionToken('a', 40) + "\n", "Bearer", malformed},
      {"tvk_" + std::string(40, 'a'), "Bearer", malformed},
      {SessionToken('_', 40), "BEARER", ""},
      {SessionToken('9', 40), "", ""},
      {SessionToken('a', 40), "MAC", "the device server returned token_type \"MAC\"; expected \"Bearer\"; sign-in failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token + " / " + c.type);
    // Without this, a file written by an accepted case would still be there and break the check
    // that a refused one writes nothing.
    std::filesystem::remove(config.credentialsPath());
    auto t = answer(c.token);
    t.TokenType = c.type;
    auto r = save(t);
    if (c.message.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().message();
      EXPECT_TRUE(config.ReadCredentials().has_value());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.message);
      EXPECT_FALSE(config.ReadCredentials().has_value());
    }
  }
}

TEST_F(StoreSessionTest, StoredGatewayBaseMatchesTheLoginGateway) {
  const std::string unusable = "the device server returned an unusable api_base_url; sign-in failed";
  struct Case {
    std::string gateway, api, want;  // want: the origin, or the error text
    bool ok;
  } cases[] = {
      {"https://api.example.com/v1", "https://API.Example.com:443/v1/", "https://api.example.com", true},
      {"https://api.example.com/v1", "", "https://api.example.com", true},
      {"https://API.example.com:443/v1", "  ", "https://api.example.com", true},
      {"http://localhost:8080/v1", "http://127.0.0.1:8080/v1", "http://localhost:8080", true},
      {"http://localhost:8080/v1", "http://127.0.0.1:9090/v1",
       "the device server's api_base_url http://127.0.0.1:9090 does not match the login gateway "
       "http://localhost:8080; refusing to store the session",
       false},
      {"https://api.example.com/v1", "https://evil.example/v1",
       "the device server's api_base_url https://evil.example does not match the login gateway "
       "https://api.example.com; refusing to store the session",
       false},
      {"https://api.example.com/v1", "http://api.example.com/v1", unusable, false},
      {"https://api.example.com/v1", "api.example.com", unusable, false},
      {"https://api.example.com/v1", "http://[::1", unusable, false},
      {"not a url", "https://api.example.com/v1", "cannot determine the login gateway origin; sign-in failed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gateway + " / " + c.api);
    auto r = StoredGatewayBase(c.gateway, c.api);
    if (c.ok) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.want);
    }
  }
  // StoredGatewayBase gives only an origin, so the path in front of /v1 is obtained separately.
  // The final /v1 is taken off with or without a slash after it, which leaves nothing for an
  // address that has no other path.
  EXPECT_EQ(GatewayPath("https://api.example.com/proxy/v1/"), "/proxy");
  EXPECT_EQ(GatewayPath("https://api.example.com/v1"), "");
}

TEST_F(StoreSessionTest, RecordKeepsThePathTheZoneAndUnknownKeys) {
  config.WriteCredentials(R"({"api_key":"tvk_live_old","base_url":"https://x","theme":"dark"})");
  auto t = answer(SessionToken('n'));
  // With no address in the answer, the stored one comes from the login gateway alone.
  t.APIBaseURL = "";
  // The same instant seen two hours ahead of UTC. One hour of lifetime ends at 11:00 UTC, which is
  // written as 13:00:00+02:00.
  const WallTime berlin{signIn.At, 2h};
  std::ostringstream notes;
  auto r = SaveDeviceSession(store(), "https://API.example.com/proxy/v1/", "https://console.example", "tavrin on box",
                             berlin, t, EnvMap{}, notes);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->Token, "") << "an API key is no session to revoke";
  auto stored = store().Load();
  ASSERT_TRUE(stored.has_value());
  // The parts are put together again: the lower-cased origin, the path /proxy and /v1, without the
  // final slash.
  EXPECT_EQ(stored->BaseURL, "https://api.example.com/proxy/v1");
  EXPECT_EQ(stored->APIKey, "");
  EXPECT_EQ(stored->extra.at("theme"), R"("dark")");
  EXPECT_EQ(stored->Session->IdleExpiresAt, "2024-05-01T13:00:00+02:00");
  EXPECT_EQ(stored->Session->ConsoleOrigin, "https://console.example");

  // A lifetime beyond any calendar stays a valid time text.
  t.ExpiresIn = 9223372036854775807LL;
  ASSERT_TRUE(save(t).has_value());
  EXPECT_EQ(store().Load()->Session->IdleExpiresAt, "9999-12-31T23:59:59Z");
  // A negative offset with minutes: 10:00 less 5:30 is 04:30, and the sign applies to hours and
  // minutes together.
  EXPECT_EQ(FormatRFC3339({signIn.At, -std::chrono::seconds(5 * 3600 + 30 * 60)}), "2024-05-01T04:30:00-05:30");
}

TEST(FormatRFC3339, CalendarEdges) {
  using std::chrono::seconds;
  // Both numbers are seconds: the instant since 1970 in UTC, and the offset that is added to get
  // the local time. Instants before 1970 are negative and need rounding down to the day: -1
  // belongs to the last second of 31 December 1969, not to 1 January.
  struct Case {
    long long epoch, offset;
    const char* want;
  } cases[] = {
      {0, 0, "1970-01-01T00:00:00Z"},
      {-1, 0, "1969-12-31T23:59:59Z"},
      {951782400, 0, "2000-02-29T00:00:00Z"},        // a leap day in a century year divisible by 400
      {1709251199, 0, "2024-02-29T23:59:59Z"},
      {4107542400, 0, "2100-03-01T00:00:00Z"},       // 2100 has no 29 February
      {1704067200, -3600, "2023-12-31T23:00:00-01:00"},  // the offset crosses a year
      {-2208988800, 0, "1900-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    const WallTime t{std::chrono::system_clock::time_point(seconds(c.epoch)), seconds(c.offset)};
    EXPECT_EQ(FormatRFC3339(t), c.want) << c.epoch;
  }
}

TEST_F(StoreSessionTest, PreviousSessionIsReportedUnlessItIsTheSameToken) {
  config.WriteCredentials(sessionFile(SessionToken('o')));
  auto r = save(answer(SessionToken('n')));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // The replaced token comes back with its console, as both are needed to revoke it after the
  // save.
  EXPECT_EQ(r->Token, SessionToken('o'));
  EXPECT_EQ(r->Console, console());

  // The file now holds this very token. Reporting it as the previous one would lead the caller to
  // revoke the session it has just stored.
  r = save(answer(SessionToken('n')));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Token, "");
  EXPECT_EQ(r->Console, "");
}

TEST_F(StoreSessionTest, MismatchCarriesTheRefusedTokenAndWritesNothing) {
  const std::string before = sessionFile(SessionToken('o'));
  config.WriteCredentials(before);
  auto t = answer(SessionToken('n'));
  t.APIBaseURL = "https://evil.example/v1";
  auto r = save(t);
  ASSERT_FALSE(r.has_value());
  // The typed error carries the refused token, so the caller can revoke it although it was never
  // stored. The message shows only the two origins.
  const auto* mismatch = r.error().as<TokenOriginMismatchError>();
  ASSERT_NE(mismatch, nullptr);
  EXPECT_EQ(mismatch->token, SessionToken('n'));
  EXPECT_EQ(mismatch->apiOrigin, "https://evil.example");
  EXPECT_EQ(mismatch->loginOrigin, gw.baseURL());
  EXPECT_EQ(config.ReadCredentials(), before);
}

TEST_F(StoreSessionTest, ADamagedFileIsKeptBesideItBeforeItIsReplaced) {
  // JSON cut off in the middle of a token: it cannot be parsed, but may still hold something the
  // user wants back.
  const std::string damaged = R"({"session":{"token":"tvs_)";
  config.WriteCredentials(damaged);
  std::ostringstream notes;
  auto r = SaveDeviceSession(store(), gatewayBase(), console(), "tavrin on box", signIn, answer(SessionToken('n')),
                             EnvMap{}, notes);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // The suffix is the sign-in time in UTC, 10:00:00 on 1 May 2024, written without separators.
  const std::filesystem::path kept = config.credentialsPath().string() + ".damaged-20240501T100000Z";
  EXPECT_EQ(notes.str(), "note: the damaged credentials file was kept as " + kept.string() + "\n");
  EXPECT_EQ(config.ReadFile(kept), damaged);
  // The copy may hold a token, so only the owner may read or write it. The check is skipped where
  // the platform has no such mode bits.
  if (testsupport::kModeBits) {
    EXPECT_EQ(std::filesystem::status(kept).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  EXPECT_NE(config.ReadCredentials().value_or("").find(SessionToken('n')), std::string::npos);
}

// --- Small rules ---------------------------------------------------------------

TEST(DeviceFlowRules, DeviceLabelFromTheHostName) {
  // The name is wrapped in a callable because DeviceLabel fetches it itself and has to cope with a
  // failed result.
  auto label = [](Result<std::string> name) { return DeviceLabel([&] { return name; }); };
  EXPECT_EQ(label(std::string("devbox")), "tavrin on devbox");
  EXPECT_EQ(label(std::string(80, 'h')), "tavrin on " + std::string(53, 'h'));
  // Each é takes two bytes. 52 letters and one é make 53 characters in 54 bytes, so a cut at 53
  // bytes would leave half a character.
  EXPECT_EQ(label(std::string(52, 'h') + "\xC3\xA9\xC3\xA9"), "tavrin on " + std::string(52, 'h') + "\xC3\xA9")
      << "counted in characters, never cut inside one";
  // Control characters are removed first. Nothing is left of this name, so it gets the same label
  // as a failed lookup.
  EXPECT_EQ(label(std::string("\x01\x1b\x7f")), "tavrin on this device");
  // Only the escape byte goes; the printable rest of the sequence stays. Spaces are trimmed at the
  // ends but kept inside.
  EXPECT_EQ(label(std::string("  my\x1b[31m box \n")), "tavrin on my[31m box");
  EXPECT_EQ(label(Fail(Error("no name"))), "tavrin on this device");

  EXPECT_TRUE(SystemHostname().has_value());
}

TEST(DeviceFlowRules, ConsoleRefusalTextsAndSummaries) {
  EXPECT_EQ(ConsoleNotHTTPSError("http://console.example").message(),
            "refusing device sign-in: the console http://console.example is not https (only a loopback http "
            "console is allowed); set TAVRIN_BASE_URL to a secure gateway");
  // Text without a scheme and host has no origin, so the message uses a general phrase instead of
  // repeating it.
  EXPECT_EQ(ConsoleNotHTTPSError("nonsense").message(),
            "refusing device sign-in: the derived console address is not https (only a loopback http console is "
            "allowed); set TAVRIN_BASE_URL to a secure gateway");
  // The port stays because it is not the default of https; path, query and fragment are dropped.
  EXPECT_EQ(OriginSummary("https://c.example:8443/x?y#z"), "https://c.example:8443");
  EXPECT_EQ(OriginSummary("c.example"), std::nullopt);
  EXPECT_EQ(GatewayURLProblem("https://api.example.com/v1"), "");
}

TEST(DeviceFlowRules, BrowserOpenersPerSystem) {
  // The transparent comparison lets find() take a string_view. An unset variable reads as an empty
  // string, so the two cannot be told apart by the code under test.
  auto env = [](std::map<std::string, std::string, std::less<>> m) {
    return [m](std::string_view n) {
      auto it = m.find(n);
      return it == m.end() ? std::string() : it->second;
    };
  };
  using V = std::vector<BrowserOpener>;
  // The WSL variable counts only on Linux. There either of the two variables puts wslview first,
  // and xdg-open remains as the second choice.
  EXPECT_EQ(BrowserOpenersFor(OS::kMacOS, env({{"WSL_DISTRO_NAME", "x"}})), (V{{"open", {}}}));
  EXPECT_EQ(BrowserOpenersFor(OS::kWindows, env({})), (V{{"rundll32", {"url.dll,FileProtocolHandler"}}}));
  EXPECT_EQ(BrowserOpenersFor(OS::kLinux, env({{"WSL_INTEROP", "/run/x"}})), (V{{"wslview", {}}, {"xdg-open", {}}}));
  EXPECT_EQ(BrowserOpenersFor(OS::kLinux, env({{"WSL_DISTRO_NAME", "Ubuntu"}})), (V{{"wslview", {}}, {"xdg-open", {}}}));
  EXPECT_EQ(BrowserOpenersFor(OS::kOtherUnix, env({})), (V{{"xdg-open", {}}}));
}

TEST(DeviceFlowRules, ABrowserTheUserSetComesFirstWithTheUrlLast) {
  auto env = [](std::string browser) {
    return [browser](std::string_view name) { return name == "BROWSER" ? browser : std::string(); };
  };
  using V = std::vector<BrowserOpener>;
  // The command is split much as a shell does it: quotes and backslashes keep spaces inside a
  // word, but on Windows a backslash is an ordinary path character. The system's opener follows
  // even if it is the same program, and a blank value counts as unset.
  const struct {
    OS os;
    std::string browser;
    V want;
  } cases[] = {
      {OS::kLinux, "firefox", {{"firefox", {}}, {"xdg-open", {}}}},
      {OS::kLinux, "  firefox --new-window  ", {{"firefox", {"--new-window"}}, {"xdg-open", {}}}},
      {OS::kLinux, "'/opt/my browser/run' -P \"work profile\"",
       {{"/opt/my browser/run", {"-P", "work profile"}}, {"xdg-open", {}}}},
      {OS::kLinux, "/opt/my\\ browser", {{"/opt/my browser", {}}, {"xdg-open", {}}}},
      {OS::kMacOS, "open -a Safari", {{"open", {"-a", "Safari"}}, {"open", {}}}},
      {OS::kWindows, "C:\\Tools\\browser.exe --private",
       {{"C:\\Tools\\browser.exe", {"--private"}}, {"rundll32", {"url.dll,FileProtocolHandler"}}}},
      {OS::kLinux, "   ", {{"xdg-open", {}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(BrowserOpenersFor(c.os, env(c.browser)), c.want) << c.browser;
}


TEST(DeviceFlowRules, RevocationNeedsATokenAndAConsoleAndKeepsTheClientsOwnLimit) {
  const http::Client fresh = gateway::NewHTTPClient();
  // With no token there is nothing to do, which counts as success. A token without a console
  // address cannot be revoked, so that is a failure.
  EXPECT_TRUE(RevokeStoredSession("", "", fresh, 0ms)) << "nothing to revoke";
  EXPECT_FALSE(RevokeStoredSession(SessionToken(), "", fresh, 0ms));

  FakeGateway console;
  console.On("POST", "/api/ide-auth/revoke", Reply::Json(200, "{}"));
  http::Client c = gateway::NewHTTPClient();
  // A limit of 0 does not mean that the time is already up: the request is still sent and
  // confirmed.
  EXPECT_TRUE(RevokeStoredSession(SessionToken(), console.baseURL(), c, 0ms));
  EXPECT_EQ(console.Requests("/api/ide-auth/revoke").at(0).header("Authorization"), "Bearer " + SessionToken());
  EXPECT_EQ(c.timeout, 0ms) << "the caller's client is left unchanged";

  console.On("POST", "/api/ide-auth/revoke", Reply::Json(204, ""));
  EXPECT_FALSE(RevokeStoredSession(SessionToken(), console.baseURL(), c, 0ms)) << "only 200 confirms";

  // A hanging console: the revocation limit ends the wait...
  console.On("POST", "/api/ide-auth/revoke", Reply::Hang());
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(RevokeStoredSession(SessionToken(), console.baseURL(), c, 300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // ...and a client's own shorter limit stays in force.
  EXPECT_EQ(ClientWithTimeout(c, 10s).timeout, 10s);
  http::Client own = c;
  own.timeout = 200ms;
  EXPECT_EQ(ClientWithTimeout(own, 10s).timeout, 200ms);
  start = std::chrono::steady_clock::now();
  // The console still hangs, and the call passes no limit of its own, so the client's 200 ms has
  // to survive.
  EXPECT_FALSE(RevokeStoredSession(SessionToken(), console.baseURL(), own, 0ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(DeviceFlowRules, BaseURLFromTheOverrideMapOnly) {
  // The process really has the variable set, so a lookup that fell back to it would return this
  // address instead of the default.
  ScopedEnv processValue("TAVRIN_BASE_URL", "https://process.example/v1");
  const EnvMap empty;
  EXPECT_EQ(ResolveBaseURL(empty), "https://api.tavrinhq.com/v1");
  const EnvMap set{{"TAVRIN_BASE_URL", " https://Mine.example/v1/ "}};
  EXPECT_EQ(ResolveBaseURL(set), " https://Mine.example/v1/ ") << "used as written";
  // A name that is missing from a given map reads as empty, even though the process environment
  // has a value for it.
  EXPECT_EQ(LookupEnv(&empty, "TAVRIN_BASE_URL"), "");
}

}  // namespace
}  // namespace tavrin::app
