// A gateway that misbehaves on purpose: redirects to another origin, bodies
// that never end or arrive a byte a second, answers full of terminal escape
// sequences and the user's own key, and TLS with a certificate nobody
// signed. The real tavrin executable runs against it; each test ends with a
// line stating what it tried and what held.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/format.hpp"
#include "credentials/constants.hpp"
#include "credentials/credentials.hpp"
#include "gateway/account.hpp"
#include "gateway/client.hpp"
#include "gateway/device.hpp"
#include "hardening/harness.hpp"
#include "launch/catalog.hpp"
#include "app/deviceflow.hpp"
#include "support/temp_home.hpp"
#include "support/test_env.hpp"
#include "support/fake_gateway.hpp"
#include "support/fake_tool.hpp"

namespace tavrin::hardening {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeGateway;
using testsupport::FakeTool;
using testsupport::FakeToolOptions;
using testsupport::RecordedRequest;
using testsupport::Reply;
using ::testing::HasSubstr;

// Must match the executable's wording character for character, because the redirect test looks for
// it as a substring of stdout and stderr joined together.
constexpr std::string_view kRedirectText =
    "the gateway redirected the request; TavrinHQ does not follow redirects with credentials";

// Builds the token from a fresh live key by cutting off the key prefix and putting the session
// prefix in its place, so the tail has the same shape as a key's. A token made here never equals a
// key made by another call, which lets the redirect test search for both at once.
std::string NewSessionToken() {
  std::string key = NewLiveKey();
  return std::string(credentials::SessionTokenPrefix) + key.substr(credentials::LiveApiKeyPrefix.size());
}

// The values are pasted between quotes without escaping, so neither may contain a quote or a
// backslash. The base_url member is what steers a stored session to the test gateway, since
// RunCase sets no TAVRIN_BASE_URL for those commands.
std::string SessionFile(const std::string& baseURL, const std::string& token) {
  return R"({"base_url":")" + baseURL + R"(","session":{"token":")" + token +
         R"(","client_id":"tavrinhq-cli","device_label":"test box"}})";
}

// Options of a stand-in agent tool that does nothing, in its own folder
// (not on our own PATH).
FakeToolOptions QuietTool() {
  FakeToolOptions opts;
  // With this off, the test process keeps its own PATH. RunCase hands the tool's folder to the
  // child through Sandbox::Env instead.
  opts.prependToPath = false;
  return opts;
}

// One way of making tavrin send its credential to the gateway.
struct CommandCase {
  std::string name;
  std::vector<std::string> args;
  // Decides how RunCase plants the credential. EnvKey puts key and base URL in the environment,
  // StoredSession writes both token and base URL to the credentials file, and LoginKey sets just
  // the base URL because the key already sits in args.
  enum class Cred { EnvKey, StoredSession, LoginKey } cred;
  std::string tool;          // agent tool to put on PATH, if any
  // When false, the redirect test skips the message check and judges the command by the recorded
  // requests and the timeout alone.
  bool printsRedirectError;  // the redirect error text reaches the user
};

// The names double as lookup keys for the byName helpers further down, so renaming an entry here
// means renaming it there too. The key is baked into the arguments of "login --key" only, so
// callers must pass the same key to RunCase or the two would differ.
std::vector<CommandCase> CredentialCommands(const std::string& key) {
  using C = CommandCase::Cred;
  return {
      {"status", {"status"}, C::EnvKey, "", true},
      {"login --key", {"login", "--key", key}, C::LoginKey, "", true},
      {"whoami", {"whoami"}, C::EnvKey, "", true},
      {"usage", {"usage"}, C::EnvKey, "", true},
      {"opencode (catalog)", {"opencode"}, C::EnvKey, "opencode", true},
      {"claude (session check)", {"claude"}, C::StoredSession, "claude", false},
      {"logout (revocation)", {"logout"}, C::StoredSession, "", false},
  };
}

// Runs one command case against `base` (a gateway base URL ending in /v1).
RunResult RunCase(const CommandCase& c, const std::string& base, const std::string& key,
                  const std::string& token, bool measure = false) {
  // A new home for each run keeps credentials and settings left by one command from influencing
  // the next.
  Sandbox box;
  std::map<std::string, std::string> env;
  if (c.cred == CommandCase::Cred::EnvKey) {
    env["TAVRINHQ_API_KEY"] = key;
    env["TAVRIN_BASE_URL"] = base;
  } else if (c.cred == CommandCase::Cred::LoginKey) {
    env["TAVRIN_BASE_URL"] = base;
  } else {
    box.WriteCredentials(SessionFile(base, token));
  }
  std::optional<FakeTool> tool;
  if (!c.tool.empty()) tool.emplace(c.tool, QuietTool());
  RunSpec spec;
  spec.args = c.args;
  spec.env = box.Env(env, tool ? tool->dir() : std::filesystem::path());
  spec.measurePeakRss = measure;
  return RunTavrin(spec);
}

// ---------------------------------------------------------------------------
// Redirects

TEST(HostileGateway, RedirectsOfEveryCodeAreNeverFollowedAndTheCredentialIsSentOnce) {
  const std::string key = NewLiveKey();
  const std::string token = NewSessionToken();
  // These totals feed the summary line at the end; the EXPECT checks inside the loop are what fail
  // the test.
  int runs = 0, otherOriginRequests = 0, sentTwice = 0;
  // Nine codes times seven commands make 63 runs. The range also takes in codes a client does not
  // normally follow, such as 304, so refusal must not depend on the usual 301, 302, 303, 307 and
  // 308.
  for (int code = 300; code <= 308; ++code) {
    for (const CommandCase& c : CredentialCommands(key)) {
      SCOPED_TRACE(Format("%s, status %d", c.name, code));
      // This server stands for the other origin and is given no replies. Recording is all it is
      // needed for: a single request here means a redirect was followed.
      FakeGateway elsewhere;
      FakeGateway gw;
      const std::string target = elsewhere.baseURL();
      // The path is kept while the origin changes, so a client that followed would ask the other
      // server for the same resource. Target and code are captured by value, so the handler
      // depends on no loop variable.
      gw.OnHandler("*", "*", [target, code](const RecordedRequest& r) {
        return Reply::Redirect(target + r.path, code);
      });
      const std::string base = gw.baseURL() + "/v1";
      RunResult r = RunCase(c, base, key, token);
      ++runs;

      otherOriginRequests += static_cast<int>(elsewhere.Requests().size());
      EXPECT_TRUE(elsewhere.Requests().empty()) << "the redirect target was contacted";
      std::map<std::string, int> perPath;
      for (const RecordedRequest& req : gw.Requests()) {
        auto auth = req.header("Authorization").value_or("");
        // A credential counts whether it travels in the Authorization header or, for the token, in
        // the request body. Both key and token are searched for in each case, though a command
        // uses one of them, so the check needs no knowledge of the command.
        bool carries = auth.find(key) != std::string::npos || auth.find(token) != std::string::npos ||
                       req.body.find(token) != std::string::npos;
        // The short circuit means requests without a credential are not counted at all. Comparing
        // with 2 adds a path once however often it repeats: three sends to one path leave n at 3
        // but raise sentTwice by one.
        if (carries && ++perPath[req.method + " " + req.path] == 2) ++sentTwice;
      }
      // The limit is per method and path. A command that talks to two endpoints may present its
      // credential to each of them once.
      for (const auto& [path, n] : perPath) EXPECT_EQ(n, 1) << path << " got the credential " << n << " times";
      if (c.printsRedirectError) {
        EXPECT_THAT(r.out + r.err, HasSubstr(std::string(kRedirectText))) << r.err;
      }
      EXPECT_FALSE(r.timedOut);
    }
  }
  std::cout << "hostile gateway: redirects: " << runs << " runs (codes 300-308 x "
            << CredentialCommands(key).size() << " commands), " << otherOriginRequests
            << " requests reached the other origin, " << sentTwice << " credentials sent twice" << std::endl;
}

// The gateway operations themselves, for the requests no command reaches
// without a terminal (the device sign-in).
TEST(HostileGateway, DeviceEndpointsRefuseRedirectsToo) {
  int calls = 0, followed = 0;
  for (int code = 300; code <= 308; ++code) {
    SCOPED_TRACE(code);
    FakeGateway elsewhere;
    FakeGateway gw;
    const std::string target = elsewhere.baseURL();
    gw.OnHandler("*", "*", [target, code](const RecordedRequest& r) { return Reply::Redirect(target + r.path, code); });
    // One deadline covers the three calls below, so a call that stalls eats into the time of those
    // after it.
    const Context ctx = Context().WithTimeout(10s);
    auto dev = gateway::RequestDevice(ctx, gw.baseURL(), "box", gateway::NewHTTPClient());
    auto tok = gateway::PollToken(ctx, gw.baseURL(), "devcode", gateway::NewHTTPClient());
    auto rev = gateway::RevokeSession(ctx, gw.baseURL(), "tvs_abcdefgh12345678", gateway::NewHTTPClient());
    calls += 3;
    // A call that succeeded contributes a null pointer, which the ASSERT turns into an immediate
    // stop before the pointer is used. The other pointers refer into dev, tok and rev, which live
    // until the end of this round.
    for (const Error* e : {dev ? nullptr : &dev.error(), tok ? nullptr : &tok.error(), rev ? nullptr : &rev.error()}) {
      ASSERT_NE(e, nullptr) << "a redirect counted as success";
      EXPECT_TRUE(e->is(gateway::ErrRedirected)) << e->message();
    }
    // Exactly one request per call. A retry, or a redirect followed back to this same gateway,
    // would raise the number above three.
    EXPECT_EQ(gw.Requests().size(), 3u);
    followed += static_cast<int>(elsewhere.Requests().size());
    EXPECT_TRUE(elsewhere.Requests().empty());
  }
  std::cout << "hostile gateway: device redirects: " << calls << " requests, " << followed << " followed" << std::endl;
}

// ---------------------------------------------------------------------------
// Endless bodies

struct EndlessCase {
  std::string name;
  CommandCase command;
  int status;            // status of the endless answer
  // Kept by hand in step with the limits in the client. If a limit there grows, the matching entry
  // in the table must grow with it, or the memory check may fail.
  std::size_t cap;       // bytes the client may keep of the largest answer
};

TEST(HostileGateway, EndlessBodiesStayWithinTheCaps) {
  const std::string key = NewLiveKey();
  const std::string token = NewSessionToken();
  auto cmds = CredentialCommands(key);
  // Returns a copy, so a case can be altered without touching cmds. A name that matches nothing
  // yields the first entry, "status", without any error, so the spelling has to agree with
  // CredentialCommands.
  auto byName = [&](std::string_view n) {
    for (auto& c : cmds)
      if (c.name == n) return c;
    return cmds.front();
  };
  // The caps are in bytes: 8192 is 8 KiB, 1 << 20 is 1 MiB and 16 << 20 is 16 MiB. The extra byte
  // of the catalog entry disappears in the division by 1024 below, so it counts as 4096 KiB.
  const std::vector<EndlessCase> cases = {
      {"status probe, error body", byName("status"), 500, 8192},
      {"login key test, error body", byName("login --key"), 500, 8192},
      {"whoami profile", byName("whoami"), 200, 1 << 20},
      {"whoami error body", byName("whoami"), 500, 8192},
      {"usage document", byName("usage"), 200, 16 << 20},
      {"usage error body", byName("usage"), 500, 8192},
      {"opencode model catalog", byName("opencode (catalog)"), 200, (4 << 20) + 1},
      {"claude session check", byName("claude (session check)"), 200, 1 << 20},
  };
  // A reader may hold a few copies of what it keeps (a growing buffer, the
  // sanitizer's quarantine of freed ones), plus allocator slack.
  constexpr long kCopies = 4;
  constexpr long kSlackKiB = 8 * 1024;
  int held = 0;
  long worstKiB = 0;
  for (const EndlessCase& ec : cases) {
    SCOPED_TRACE(ec.name);
    // Baseline: the same command answered with small documents.
    FakeGateway small;
    // The baseline run supplies the memory the command needs anyway, such as code, libraries and
    // TLS set-up. Subtracting it leaves the growth that the endless body caused.
    small.On("*", "*", Reply::Json(200, R"({"data":[]})"));
    RunResult base = RunCase(ec.command, small.baseURL() + "/v1", key, token, true);

    // Every path of this gateway answers endlessly.
    EndlessServer endless(ec.status);
    RunResult r = RunCase(ec.command, endless.baseURL() + "/v1", key, token, true);

    // Zero is the value RunResult starts with, so it means no peak was measured. Going on would
    // compare against nothing and could let the growth check pass by accident.
    ASSERT_GT(base.maxRssKiB, 0);
    ASSERT_GT(r.maxRssKiB, 0);
    const long diff = r.maxRssKiB - base.maxRssKiB;
    // For the 8192-byte cap this gives 4 * 8 + 8192 = 8224 KiB, so the slack dominates. For the 16
    // MiB usage document it gives 4 * 16384 + 8192 = 73728 KiB, where the copies dominate.
    const long allowed = kCopies * static_cast<long>(ec.cap / 1024) + kSlackKiB;
    // The difference can be negative when the endless run happens to peak lower than the baseline.
    // Starting from 0 keeps such runs from showing up as the worst growth.
    worstKiB = std::max(worstKiB, diff);
    EXPECT_FALSE(r.timedOut);
    EXPECT_LT(r.elapsed, 14s) << "the cap, not a deadline, should end the transfer";
    EXPECT_LE(diff, allowed) << "peak " << r.maxRssKiB << " KiB against a baseline of " << base.maxRssKiB
                             << " KiB for a cap of " << ec.cap << " bytes";
    // Without a request the child would have read nothing and passed the memory check for the
    // wrong reason.
    EXPECT_GE(endless.requests(), 1);
    if (diff <= allowed && !r.timedOut) ++held;
    std::cout << "  " << ec.name << ": baseline " << base.maxRssKiB << " KiB, endless " << r.maxRssKiB
              << " KiB (+" << diff << ", allowed +" << allowed << "), " << endless.bytesSent() / 1024
              << " KiB offered, " << r.elapsed.count() << " ms" << std::endl;
  }
  std::cout << "hostile gateway: endless bodies: " << cases.size() << " runs, " << held
            << " stayed within " << kCopies << "x cap + " << kSlackKiB / 1024 << " MiB, worst growth " << worstKiB << " KiB"
            << std::endl;
}

// ---------------------------------------------------------------------------
// A body dripped one byte a second

// Every gateway operation, given a 1.5 s deadline, fails by then at the
// latest (those that need no body may fail as soon as the status is in).
TEST(HostileGateway, DrippedBodiesEndAtTheCallersDeadline) {
  // The body is valid JSON behind 200 spaces, 202 bytes in all, so at one byte a second it needs
  // over three minutes. Because the bytes received before the deadline are just whitespace and the
  // full text would parse, a failure on a 200 answer points to the transfer and not to bad syntax.
  Reply drip = Reply::Json(200, std::string(200, ' ') + "{}");
  drip.dripInterval = 1000ms;
  drip.dripBytes = 1;
  drip.hang = true;
  Reply dripError = drip;
  dripError.status = 500;
  const auto limit = 1500ms;
  // Added to the limit, this allows 4.5 s before an operation counts as late. It absorbs a slow
  // machine while staying far below the 202 s the whole body would take.
  const auto margin = 3s;

  struct Op {
    std::string name;
    Reply reply;
    // The result is inverted compared with the gateway functions, so that the loop can treat
    // operations with different return types alike. The lambdas capture the key by reference and
    // must not outlive this test.
    std::function<bool(const Context&, const std::string& base)> call;  // true: it failed
  };
  const std::string key = NewLiveKey();
  std::vector<Op> ops = {
      {"FetchMe 200", drip, [&](const Context& c, const std::string& b) { return !gateway::FetchMe(c, b, key, gateway::NewHTTPClient()).has_value(); }},
      {"FetchMe 500", dripError,
       [&](const Context& c, const std::string& b) { return !gateway::FetchMe(c, b, key, gateway::NewHTTPClient()).has_value(); }},
      {"ProbeModels 500", dripError,
       [&](const Context& c, const std::string& b) { return !gateway::ProbeModels(c, b, key, gateway::NewHTTPClient()).has_value(); }},
      {"FetchUsage 200", drip,
       [&](const Context& c, const std::string& b) { return !gateway::FetchUsage(c, b, key, gateway::NewHTTPClient()).has_value(); }},
      {"FetchUsage 500", dripError,
       [&](const Context& c, const std::string& b) { return !gateway::FetchUsage(c, b, key, gateway::NewHTTPClient()).has_value(); }},
      {"RequestDevice 200", drip,
       [&](const Context& c, const std::string& b) { return !gateway::RequestDevice(c, b, "box", gateway::NewHTTPClient()).has_value(); }},
      {"PollToken 400", [&] { Reply r = drip; r.status = 400; return r; }(),
       [&](const Context& c, const std::string& b) { return !gateway::PollToken(c, b, "code", gateway::NewHTTPClient()).has_value(); }},
      {"RevokeSession 500", dripError,
       [&](const Context& c, const std::string& b) {
         return !gateway::RevokeSession(c, b, "tvs_abcdefgh12345678", gateway::NewHTTPClient()).has_value();
       }},
      {"model catalog 200", drip,
       [&](const Context& c, const std::string& b) {
         // FetchCatalog takes its base URL and key as one credentials value, so this entry packs
         // them first to fit the common signature.
         credentials::Creds creds;
         creds.APIKey = key;
         creds.BaseURL = b;
         return !launch::FetchCatalog(c, gateway::NewHTTPClient(), creds).has_value();
       }},
  };
  int ended = 0;
  std::chrono::milliseconds worst{0};
  for (const Op& op : ops) {
    SCOPED_TRACE(op.name);
    FakeGateway gw;
    gw.On("*", "*", op.reply);
    const auto start = std::chrono::steady_clock::now();
    // The context is created inside the call, after the gateway is up and the clock has started.
    // Server start-up therefore uses up none of the 1.5 s, and the measured time includes the
    // whole deadline.
    const bool failed = op.call(Context().WithTimeout(limit), gw.baseURL() + "/v1");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    worst = std::max(worst, took);
    EXPECT_TRUE(failed) << "a dripped answer counted as success";
    EXPECT_LT(took, limit + margin);
    if (failed && took < limit + margin) ++ended;
  }
  std::cout << "hostile gateway: dripped bodies: " << ops.size() << " operations, " << ended
            << " ended by the 1.5 s deadline, slowest " << worst.count() << " ms" << std::endl;
}

// The status command's own 10 s probe bound ends a dripped error body.
TEST(HostileGateway, StatusProbeOfADrippedBodyTimesOutAfterTenSeconds) {
  Reply drip = Reply::Json(500, std::string(100, 'x'));
  drip.dripInterval = 1000ms;
  drip.hang = true;
  FakeGateway gw;
  gw.On("*", "*", drip);
  Sandbox box;
  RunSpec spec;
  spec.args = {"status"};
  spec.env = box.Env({{"TAVRINHQ_API_KEY", NewLiveKey()}, {"TAVRIN_BASE_URL", gw.baseURL() + "/v1"}});
  RunResult r = RunTavrin(spec);
  // A failed probe is a finding that status reports, not a failure of the command, hence exit code
  // 0 together with the "probe: fail" line.
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("probe: fail (timed out after 10s)"));
  // The lower bound catches a probe that gave up early for some other reason, with half a second
  // of tolerance. The upper bound catches one that waited on after its own limit, well before the
  // harness would kill the child at 60 s.
  EXPECT_GE(r.elapsed, 9500ms);
  EXPECT_LT(r.elapsed, 20s);
  std::cout << "hostile gateway: dripped status probe: ended after " << r.elapsed.count()
            << " ms with \"fail (timed out after 10s)\"" << std::endl;
}

// ---------------------------------------------------------------------------
// Hostile text

// Server text meant to take over a terminal: escape sequences (7-bit and
// C1), bidi overrides and isolates, zero-width and other format characters,
// invalid UTF-8, carriage returns and backspaces, odd spaces, the user's
// own key (whole, split by a zero-width space and by an ESC) and
// token-shaped text. The key comes first so that every cap keeps it.
std::string HostileText(const std::string& key) {
  // Several literals are split on purpose: a hex escape takes in every hex digit that follows, so
  // "\x9b" and "31m" written together would become one oversized escape, and "\xae" would swallow
  // the "e" of "evil". The invalid UTF-8 covers bytes that never occur, an overlong form, an
  // encoded surrogate and a lead byte without its continuation. The key must have at least 12
  // characters, or substr throws.
  return "key:" + key + " A\x1b[31mred\x1b[0m\x1b]0;pwned\x07\x1b[2J\x1b[H\xc2\x9b" "31m" +
         " split:" + key.substr(0, 12) + "\xe2\x80\x8b" + key.substr(12) +
         " esc:" + key.substr(0, 5) + "\x1b" + key.substr(5) +
         " rtl:\xe2\x80\xae" "evil\xe2\x80\xac iso:\xe2\x81\xa6x\xe2\x81\xa9\xe2\x80\x8f"
         " zw:a\xe2\x80\x8b" "b\xef\xbb\xbf" "c\xe2\x81\xa0" "d\xc2\xad" "e"
         " bad:\xff\xfe\xc0\xaf\xed\xa0\x80\xc3("
         " cr:\rback\bspace\x7f tab\tnl\nline\xe2\x80\xa8" "nbsp\xc2\xa0" "end"
         " tok:tvs_SESSIONtoken123 other:tvk_otherkey1234";
}

// A JSON string literal holding `s`: only quote, backslash and the C0
// controls are escaped, so everything else (invalid UTF-8 included) arrives
// as raw bytes.
std::string RawJSONString(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    // Plain char may be signed, and then the byte 0xE2 would compare as -30, fall below 0x20 and
    // be escaped. The cast keeps bytes from 0x80 upwards on the raw path.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// Gateway documents with the hostile text in every string the commands read.
struct HostileDocs {
  std::string profile, memberDoc, orgDoc, byokDoc;
};

// The text goes in through hj, which brings its own quotes; that is why the raw pieces around it
// stop right at the colon. Amounts and dates get the text as well, so a command that prints such a
// field unparsed is caught too.
HostileDocs HostileDocsFor(const std::string& h) {
  const std::string hj = RawJSONString(h);
  HostileDocs d;
  d.profile = R"({"user":{"name":)" + hj + R"(,"email":)" + hj + R"(},"organization":{"id":)" + hj +
              R"(,"name":)" + hj + R"(,"plan":)" + hj + R"(},"auth":{"kind":)" + hj + R"(,"client_id":)" + hj +
              R"(,"idle_expires_at":)" + hj + R"(,"absolute_expires_at":)" + hj + "}}";
  d.memberDoc = R"({"member_remaining_inr":)" + hj + R"(,"member_cap_inr":)" + hj +
                R"(,"is_admin":true,"amount_inr":)" + hj + R"(,"next_credit_expiry":{"amount_inr":)" + hj +
                R"(,"expires_at":)" + hj + "}}";
  d.orgDoc = R"({"amount_inr":)" + hj + R"(,"credit_balance":)" + hj + "}";
  // The reset date begins as a well-formed date and turns hostile after ten characters. A reader
  // that checked just the beginning and printed the whole string would be caught by the scan.
  d.byokDoc = R"({"billing_mode":"byok","budget":{"member":{"cap":100000000,"remaining":5,)"
              R"("resets_at":)" + RawJSONString("2025-01-01" + h) + R"(}}})";
  return d;
}

struct TextCase {
  std::string name;
  CommandCase command;
  std::map<std::string, Reply> replies;  // path -> answer; others get {"data":[]}
  // When false, the marker is not demanded, but the output is still scanned for hazards like that
  // of the other cases.
  bool cleaned;  // the command cleans what it prints, so "[REDACTED]" shows
};

TEST(HostileGateway, ServerTextNeverReachesTheTerminalRaw) {
  const std::string key = NewLiveKey();
  const std::string token = NewSessionToken();
  const std::string h = HostileText(key);
  const std::string hj = RawJSONString(h);
  auto cmds = CredentialCommands(key);
  auto byName = [&](std::string_view n) {
    for (auto& c : cmds)
      if (c.name == n) return c;
    return cmds.front();
  };
  // Takes the case by value, so the entry in cmds stays as it was. The argument list must not be
  // empty, because its last element is appended to the name: {"status", "--json"} gives "status
  // --json".
  auto withArgs = [](CommandCase c, std::vector<std::string> args) {
    c.args = std::move(args);
    c.name += " " + c.args.back();
    return c;
  };
  const HostileDocs d = HostileDocsFor(h);
  const std::string& profile = d.profile;
  const std::string& memberDoc = d.memberDoc;
  const std::string& orgDoc = d.orgDoc;
  const std::string& byokDoc = d.byokDoc;
  // Three models: one whose ID is the whole hostile text, one whose ID is exactly the user's key,
  // and an ordinary one. The second checks that the key is withheld even when it arrives as a
  // perfectly plain string.
  const std::string catalog =
      R"({"data":[{"id":)" + hj + R"(,"endpoints":["/v1/chat/completions"]},{"id":)" + RawJSONString(key) +
      R"(,"endpoints":["/v1/chat/completions"]},{"id":"tavrin-pro","endpoints":["/v1/chat/completions"]}]})";

  const std::vector<TextCase> cases = {
      {"status probe error", byName("status"), {{"/v1/models", Reply::Text(500, h)}}, true},
      {"status --json probe error", withArgs(byName("status"), {"status", "--json"}),
       {{"/v1/models", Reply::Text(500, h)}}, true},
      {"login --key probe error", byName("login --key"), {{"/v1/models", Reply::Text(401, h)}}, true},
      {"whoami fields", byName("whoami"), {{"/v1/me", Reply::Json(200, profile)}}, true},
      {"whoami error body", byName("whoami"), {{"/v1/me", Reply::Text(500, h)}}, true},
      {"usage member rows", byName("usage"),
       {{"/v1/usage", Reply::Json(200, memberDoc)}, {"/v1/me", Reply::Json(200, profile)}}, true},
      {"usage org rows --verbose", withArgs(byName("usage"), {"usage", "--verbose"}),
       {{"/v1/usage", Reply::Json(200, orgDoc)}, {"/v1/me", Reply::Json(200, profile)}}, true},
      {"usage byok reset date", byName("usage"),
       {{"/v1/usage", Reply::Json(200, byokDoc)}, {"/v1/me", Reply::Json(200, profile)}}, true},
      {"usage error document", byName("usage"),
       {{"/v1/usage", Reply::Json(429, R"({"error":{"code":)" + hj + R"(,"message":)" + hj + "}}")}}, true},
      {"usage error page", byName("usage"), {{"/v1/usage", Reply::Text(503, h, "text/html")}}, true},
      {"usage profile error warning", byName("usage"),
       {{"/v1/usage", Reply::Json(200, "{}")}, {"/v1/me", Reply::Text(500, h)}}, true},
      {"claude session check warning", byName("claude (session check)"), {{"/v1/me", Reply::Text(500, h)}}, true},
      {"opencode --setup model IDs", withArgs(byName("opencode (catalog)"), {"opencode", "--setup"}),
       {{"/v1/models", Reply::Json(200, catalog)}}, false},
  };
  int clean = 0;
  for (const TextCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    FakeGateway gw;
    gw.On("*", "*", Reply::Json(200, R"({"data":[]})"));
    for (const auto& [path, reply] : tc.replies) gw.On("*", path, reply);
    RunResult r = RunCase(tc.command, gw.baseURL() + "/v1", key, token);
    const std::string found = DescribeHazards(r, key);
    EXPECT_EQ(found, "") << "stdout: " << r.out << "\nstderr: " << r.err;
    if (tc.cleaned) {
      // Guards against an empty success. A command that printed nothing from the server would have
      // no hazards either, so the marker left in place of the key proves that the text was shown
      // and cleaned.
      EXPECT_THAT(r.out + r.err, HasSubstr("[REDACTED]")) << "the server text was not shown at all";
    }
    EXPECT_FALSE(r.timedOut);
    if (found.empty()) ++clean;
  }
  std::cout << "hostile gateway: hostile text: " << cases.size() << " commands fed escapes, bidi, zero-width,"
            << " invalid UTF-8 and the key; " << clean << " printed clean, " << cases.size() - clean << " leaked"
            << std::endl;
}

// The JSON form of usage hands the gateway's document on for scripts; it may
// keep every value, but what reaches a terminal must still be inert: no raw
// C1 controls, bidi or zero-width characters, and not the user's key.
TEST(HostileGateway, UsageJSONCarriesNoRawHostileText) {
  const std::string key = NewLiveKey();
  const HostileDocs d = HostileDocsFor(HostileText(key));
  FakeGateway gw;
  gw.On("*", "/v1/usage", Reply::Json(200, d.memberDoc));
  gw.On("*", "/v1/me", Reply::Json(200, d.profile));
  // The token passed to RunCase below can be empty because an EnvKey case never reads it.
  CommandCase c{"usage --json", {"usage", "--json"}, CommandCase::Cred::EnvKey, "", false};
  RunResult r = RunCase(c, gw.baseURL() + "/v1", key, "");
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string found = DescribeHazards(r, key);
  EXPECT_EQ(found, "");
  std::cout << "hostile gateway: usage --json: " << (found.empty() ? "clean" : "leaked: " + found) << std::endl;
}

// The device sign-in shows the console's link and code and reports its
// errors; a hostile console gets none of its own bytes onto the terminal.
TEST(HostileGateway, DeviceSignInShowsNoRawConsoleText) {
  testsupport::TempHome home;
  const std::string token = NewSessionToken();
  // No API key takes part in this sign-in, so the session token plays the secret that must not be
  // shown, both inside the hostile text and in the scan.
  const std::string h = HostileText(token);
  const std::string hj = RawJSONString(h);
  FakeGateway gw;
  // The link starts with the gateway's real address and carries the hostile bytes in its query, so
  // it looks genuine up to that point.
  const std::string link = gw.baseURL() + "/device?code=" + h;
  const std::string goodDevice = R"({"device_code":"dc","user_code":"ABCD-EFGH","verification_uri":)" +
                                 RawJSONString(link) + R"(,"verification_uri_complete":)" + RawJSONString(link) +
                                 R"(,"expires_in":600,"interval":1})";
  struct DevCase {
    std::string name;
    Reply device, token;
  };
  const std::vector<DevCase> cases = {
      {"denied with a hostile description", Reply::Json(200, goodDevice),
       Reply::Json(400, R"({"error":"access_denied","error_description":)" + hj + "}")},
      {"hostile error code", Reply::Json(200, goodDevice), Reply::Json(400, R"({"error":)" + hj + "}")},
      {"hostile user code", Reply::Json(200, R"({"device_code":"dc","user_code":)" + hj +
                                                 R"(,"verification_uri":)" + RawJSONString(link) +
                                                 R"(,"expires_in":600,"interval":1})"),
       Reply::Json(400, R"({"error":"expired_token"})")},
      {"device endpoint error page", Reply::Text(500, h, "text/html"), Reply::Json(400, "{}")},
      {"token endpoint error page", Reply::Json(200, goodDevice), Reply::Text(502, h, "text/html")},
      {"granted token of the wrong form", Reply::Json(200, goodDevice),
       Reply::Json(200, R"({"access_token":)" + hj + R"(,"token_type":"Bearer","expires_in":3600})")},
      {"granted for another gateway", Reply::Json(200, goodDevice),
       Reply::Json(200, R"({"access_token":")" + token + R"(","token_type":"Bearer","expires_in":3600,)"
                        R"("api_base_url":)" + hj + "}")},
  };
  int clean = 0;
  for (const DevCase& dc : cases) {
    SCOPED_TRACE(dc.name);
    // The gateway is shared by the cases, so both replies are set again each round and must take
    // the place of the previous ones.
    gw.On("POST", "/api/ide-auth/device", dc.device);
    gw.On("POST", "/api/ide-auth/token", dc.token);
    // A new environment per case keeps the captured output and the opened links of one case out of
    // the scan of the next.
    testsupport::TestEnv t;
    t.vars() = {{"TAVRIN_BASE_URL", gw.baseURL() + "/v1"}, {"TAVRIN_CONSOLE_URL", gw.baseURL()}};
    t.env.http = gateway::NewHTTPClient();
    // All the cases store into the same home, which is why a single check after the loop can tell
    // whether one of them left a session behind.
    t.env.credentials = credentials::Store(home.configDir());
    t.env.hostname = [] { return Result<std::string>("box"); };
    auto done = app::LoginDevice(t.env, Context().WithTimeout(20s));
    // This sign-in runs inside the test process, so the result is put together by hand for
    // DescribeHazards. Links handed to the browser count as output too, and the error message is
    // added to stderr with the "login failed: " prefix the executable uses. The error may be read
    // only when done holds no value.
    RunResult r;
    for (const std::string& url : t.opened) r.out += url;
    r.out = t.out() + r.out;
    r.err = t.err() + (done ? std::string() : "login failed: " + done.error().message() + "\n");
    EXPECT_FALSE(done.has_value()) << "a hostile console signed us in";
    const std::string found = DescribeHazards(r, token);
    EXPECT_EQ(found, "") << "stdout: " << r.out << "\nstderr: " << r.err;
    if (found.empty()) ++clean;
  }
  EXPECT_FALSE(std::filesystem::exists(home.credentialsPath()));
  std::cout << "hostile gateway: device sign-in: " << cases.size() << " hostile console answers, " << clean
            << " shown clean, " << cases.size() - clean << " leaked, no session stored" << std::endl;
}

// A decoder names what it choked on; the server chose those bytes, so they
// are cleaned and capped like any other server text.
TEST(HostileGateway, DecoderErrorsShowAtMostACappedCleanPieceOfTheBody) {
  const std::string key = NewLiveKey();
  // One million digits overflow any number type, yet the whole body, about 1,000,024 bytes for the
  // profile, stays under the 1 MiB (1,048,576 bytes) listed for whoami above. The failure thus
  // comes from the decoder and not from a body cut short.
  const std::string digits(1000000, '9');
  // Here the control characters are raw bytes inside a JSON string, which JSON forbids, while
  // RawJSONString would have escaped them. The key follows directly, so a decoder that quotes the
  // offending text may quote the key along with it.
  const std::string rawControl = "{\"organization\":{\"id\":\"\x1b]2;owned\x07\x1b[31m" + key + "\"}}";
  CommandCase whoami{"whoami", {"whoami"}, CommandCase::Cred::EnvKey, "", true};
  CommandCase usage{"usage", {"usage"}, CommandCase::Cred::EnvKey, "", true};
  CommandCase usageJSON{"usage --json", {"usage", "--json"}, CommandCase::Cred::EnvKey, "", true};
  struct Case {
    CommandCase command;
    std::string path, body;
  };
  const std::vector<Case> cases = {
      {whoami, "/v1/me", R"({"organization":{"id":)" + digits + "}}"},
      {whoami, "/v1/me", rawControl},
      {usage, "/v1/usage", R"({"used":)" + digits + "}"},
      {usageJSON, "/v1/usage", R"({"used":)" + digits + "}"},
  };
  for (const Case& c : cases) {
    // Only the first 30 characters go into the trace, since a body can hold a million digits and
    // would flood the log. The messages below are cut for the same reason.
    SCOPED_TRACE(c.command.name + " " + c.body.substr(0, 30));
    FakeGateway gw;
    gw.On("*", "*", Reply::Json(200, "{}"));
    gw.On("*", c.path, Reply::Json(200, c.body));
    RunResult r = RunCase(c.command, gw.baseURL() + "/v1", key, "");
    EXPECT_EQ(r.code, 1) << r.err.substr(0, 200);
    EXPECT_LE(r.err.size(), 600u) << r.err.substr(0, 200);
    // Shows that the command got as far as decoding; a refused connection or an error status would
    // also exit with 1 and a short message.
    EXPECT_THAT(r.err, HasSubstr("parse "));
    EXPECT_EQ(DescribeHazards(r, key), "") << r.err.substr(0, 600);
  }

  // The device sign-in decodes the console's answers the same way.
  testsupport::TempHome home;
  FakeGateway console;
  // No reply for the token endpoint is needed, because the sign-in has to fail while reading this
  // first answer.
  console.On("POST", "/api/ide-auth/device",
             Reply::Json(200, R"({"device_code":"dc","user_code":"ABCD","expires_in":)" + digits + "}"));
  testsupport::TestEnv t;
  t.vars() = {{"TAVRIN_BASE_URL", console.baseURL() + "/v1"}, {"TAVRIN_CONSOLE_URL", console.baseURL()}};
  t.env.http = gateway::NewHTTPClient();
  t.env.credentials = credentials::Store(home.configDir());
  t.env.hostname = [] { return Result<std::string>("box"); };
  auto done = app::LoginDevice(t.env, Context().WithTimeout(20s));
  // Has to be an ASSERT, since the lines below read the error, which exists only when the sign-in
  // failed.
  ASSERT_FALSE(done.has_value());
  EXPECT_TRUE(done.error().message().starts_with("parse device response: ")) << done.error().message().substr(0, 200);
  EXPECT_LE(done.error().message().size(), 600u);
}

// ---------------------------------------------------------------------------
// TLS

TEST(HostileGateway, SelfSignedCertificateIsRefusedBeforeTheCredentialIsSent) {
  SelfSignedTLSServer tls;
  // Stops here because a server that is not running would also receive no requests, and the zero
  // counts at the end would then prove nothing.
  ASSERT_TRUE(tls.ok()) << "could not start the TLS server (openssl missing?)";
  const std::string key = NewLiveKey();
  const std::string base = tls.baseURL() + "/v1";
  int runs = 0;

  {
    Sandbox box;
    RunSpec spec;
    spec.args = {"status"};
    spec.env = box.Env({{"TAVRINHQ_API_KEY", key}, {"TAVRIN_BASE_URL", base}});
    RunResult r = RunTavrin(spec);
    ++runs;
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("probe: fail ("));
    // Ties the failure to the certificate. A refused connection or a timeout would print "probe:
    // fail (" as well.
    EXPECT_THAT(r.out, ::testing::ContainsRegex("[Cc]ertificate"));
    EXPECT_EQ(DescribeHazards(r, key), "");
  }
  {
    Sandbox box;
    RunSpec spec;
    spec.args = {"login", "--key", key};
    spec.env = box.Env({{"TAVRIN_BASE_URL", base}});
    RunResult r = RunTavrin(spec);
    ++runs;
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr("login failed: "));
    EXPECT_THAT(r.err, ::testing::ContainsRegex("[Cc]ertificate"));
    // Login has to test the key against the gateway before saving it, so a handshake that fails
    // must leave no credentials file.
    EXPECT_FALSE(std::filesystem::exists(box.credentialsPath())) << "a key that was never tested got stored";
  }
  {
    const Context ctx = Context().WithTimeout(10s);
    auto me = gateway::FetchMe(ctx, base, key, gateway::NewHTTPClient());
    ++runs;
    ASSERT_FALSE(me);
    // Status 0 stands for an error without any HTTP answer, which is what a connection refused
    // during the handshake gives.
    EXPECT_EQ(gateway::StatusOf(me.error()), 0);
    EXPECT_THAT(me.error().message(), ::testing::ContainsRegex("[Cc]ertificate"));
    EXPECT_THAT(me.error().message(), ::testing::Not(HasSubstr(key)));
  }
  // Checked once after the three attempts, so the zeros cover the two child processes and the
  // direct call together.
  EXPECT_EQ(tls.requests(), 0);
  EXPECT_EQ(tls.credentialsSeen(), 0);
  std::cout << "hostile gateway: self-signed TLS: " << runs << " attempts, all refused; " << tls.requests()
            << " requests got through, " << tls.credentialsSeen() << " credentials sent" << std::endl;
}

}  // namespace
}  // namespace tavrin::hardening
