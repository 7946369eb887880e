/*
 * Checks the token command in process: which credential it picks, when it refuses to print, and
 * the exact text and exit status that scripts see. Most tests go through RunTokenCommand, which
 * builds a new environment for each run and takes over only the credentials file of the home it is
 * given, so a test prepares that home first and then runs the command. The clock is fixed, which
 * keeps expiry results the same on any day. The last two tests call the expiry parser and the
 * comparison directly, for edge cases that are awkward to reach through a stored file.
 */
#include "app/token.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "app/app.hpp"
#include "support/capture.hpp"
#include "support/temp_home.hpp"
#include "support/test_env.hpp"

namespace tavrin::app {
namespace {

using std::chrono::system_clock;
using testsupport::Capture;
using testsupport::ScopedEnv;
using testsupport::TempHome;
using testsupport::TestEnv;

constexpr const char* kKey = "tvk_live_abcdefghijklmnop";
constexpr const char* kSession = "tvs_sessiontokenvalue1234";

struct TokenRun {
  int status;
  std::string out, err;
};

// 2030-06-01T00:00:00Z, well before the far expiries and after the past ones.
system_clock::time_point FixedNow() { return system_clock::from_time_t(1906502400); }

// `token` with `args` and `vars`, the credentials file of `home`.
TokenRun RunTokenCommand(const TestEnv& home, const std::vector<std::string>& args, const EnvMap& vars,
               bool terminal = false, system_clock::time_point now = FixedNow()) {
  // A new environment for each run keeps the captured output of one run out of the next. The
  // variables are replaced as a whole, so a run sees only the ones the test names.
  TestEnv t;
  t.env.vars = vars;
  t.env.credentials = home.env.credentials;
  t.env.outIsTerminal = [terminal] { return terminal; };
  t.env.now = [now] { return WallTime{now}; };
  TokenRun r;
  r.status = RunToken(t.env, args);
  r.out = t.out();
  r.err = t.err();
  return r;
}

// Both arguments are pasted into the JSON as they are, so they must not contain quotes or
// backslashes. The expiry need not be a valid time, which lets tests store unreadable ones.
std::string SessionFile(std::string_view absoluteExpiry, std::string_view baseURL = "https://gw.example/v1") {
  return std::string(R"({"base_url":")") + std::string(baseURL) + R"(","session":{"token":")" + kSession +
         R"(","client_id":"cli","device_label":"laptop","absolute_expires_at":")" + std::string(absoluteExpiry) +
         R"("}})";
}

TEST(Token, HelpAnywhereWinsAndFlagErrorsShowTheUsage) {
  TestEnv home;
  const EnvMap env = {{"TAVRINHQ_API_KEY", kKey}};
  // Help is found even after a stray argument or another flag, and with one dash or two. It is a
  // success, so the usage goes to stdout with status 0, while a flag error sends it to stderr with
  // status 2.
  for (auto args : {std::vector<std::string>{"--help"}, {"stray", "-h"}, {"--json", "-help"}}) {
    TokenRun r = RunTokenCommand(home, args, env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, tokenUsage);
    EXPECT_EQ(r.err, "");
  }
  TokenRun bad = RunTokenCommand(home, {"--bogus"}, env);
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "flag provided but not defined: -bogus\n" + std::string(tokenUsage));

  TokenRun badBool = RunTokenCommand(home, {"--show=maybe"}, env);
  EXPECT_EQ(badBool.status, 2);
  EXPECT_TRUE(badBool.err.starts_with("invalid boolean value \"maybe\" for -show: ")) << badBool.err;

  // A stray argument also ends with status 2, but its message stands alone without the usage text.
  // The --show before it has no effect: nothing is printed to stdout.
  TokenRun stray = RunTokenCommand(home, {"--show", "now"}, env);
  EXPECT_EQ(stray.status, 2);
  EXPECT_EQ(stray.out, "");
  EXPECT_EQ(stray.err, "token failed: unexpected argument \"now\" (tavrin token takes no arguments)\n");
}

TEST(Token, UsageTextIsExact) {
  EXPECT_EQ(tokenUsage,
            "Usage: tavrin token [--json] [--show]\n\n"
            "Prints the credential tavrin would use right now (the same resolution the\n"
            "launchers use) as one line on stdout.\n\n"
            "Without --show it refuses when stdout is a terminal, so a human does not\n"
            "accidentally leak the credential into the scrollback.\n\n"
            "  --json   print {\"kind\":\"session\"|\"key\",\"base_url\":\"...\",\"expires_at\":\"...\"|null}\n"
            "           without the credential; --show adds \"token\"\n"
            "  --show   print the credential even on a terminal\n");
}

TEST(Token, TerminalNeedsShowButJsonAloneIsSafe) {
  TestEnv home;
  // With a key from the environment the base URL comes from there too. The expected objects show
  // it cleaned: the query is gone and the trailing slash stays.
  const EnvMap env = {{"TAVRINHQ_API_KEY", kKey}, {"TAVRIN_BASE_URL", "https://gw.example/v1/?q=1"}};
  struct Case {
    std::vector<std::string> args;
    bool terminal;
    int status;
    std::string out, err;
  };
  const std::string object = R"({"kind":"key","base_url":"https://gw.example/v1/","expires_at":null})";
  // The refusal covers only output that holds the credential without --show. --json by itself
  // leaves the credential out, so it works on a terminal, and adding --show appends the token as
  // the last field.
  const Case cases[] = {
      {{}, false, 0, std::string(kKey) + "\n", ""},
      {{}, true, 1, "",
       "token failed: refusing to print the credential to a terminal; pass --show (or call tavrin token from a "
       "script)\n"},
      {{"--show"}, true, 0, std::string(kKey) + "\n", ""},
      {{"-json"}, true, 0, object + "\n", ""},
      {{"--json", "--show"}, true, 0,
       R"({"kind":"key","base_url":"https://gw.example/v1/","expires_at":null,"token":")" + std::string(kKey) +
           "\"}\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + (c.terminal ? " on a terminal" : ""));
    TokenRun r = RunTokenCommand(home, c.args, env, c.terminal);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Token, JsonEscapesAngleBracketsAndAmpersand) {
  TestEnv home;
  const EnvMap env = {{"TAVRINHQ_API_KEY", "tvk_a<b>&c"}, {"TAVRIN_BASE_URL", "https://gw.example/v1"}};
  TokenRun r = RunTokenCommand(home, {"--json", "--show"}, env);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            R"({"kind":"key","base_url":"https://gw.example/v1","expires_at":null,"token":"tvk_a\u003cb\u003e\u0026c"})"
            "\n");
}

TEST(Token, StoredSessionAbsoluteExpiry) {
  struct Case {
    std::string expiry;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const std::string expired =
      "token failed: your device session has expired (absolute expiry); run tavrin login\n";
  // An expired session is refused in every output mode, --json and --show included. The offset
  // case works out as 05:30 minus 5:30, which is 00:00 UTC and so exactly the fixed time.
  const Case cases[] = {
      // Kept as stored, fractional seconds and offset included.
      {"2031-01-02T03:04:05.123456789+05:30", {"--json"}, 0,
       R"({"kind":"session","base_url":"https://gw.example/v1","expires_at":"2031-01-02T03:04:05.123456789+05:30"})"
       "\n",
       ""},
      {"2031-01-02T03:04:05Z", {}, 0, std::string(kSession) + "\n", ""},
      {"2029-12-31T23:59:59Z", {}, 1, "", expired},
      {"2029-12-31T23:59:59Z", {"--json"}, 1, "", expired},
      // Same instant as FixedNow() written in another offset: an expiry
      // equal to now has expired.
      {"2030-06-01T05:30:00+05:30", {"--show"}, 1, "", expired},
      // Unreadable expiries never count as expired.
      {"next tuesday", {"--json"}, 0, R"({"kind":"session","base_url":"https://gw.example/v1","expires_at":null})"
                                      "\n",
       ""},
      {"", {"--json"}, 0, R"({"kind":"session","base_url":"https://gw.example/v1","expires_at":null})"
                          "\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expiry + " " + ::testing::PrintToString(c.args));
    TestEnv home;
    home.WriteCredentials(SessionFile(c.expiry));
    TokenRun r = RunTokenCommand(home, c.args, {});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Token, ResolutionFailures) {
  TestEnv home;
  TokenRun none = RunTokenCommand(home, {}, {});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "token failed: not signed in: run tavrin login\n");

  // The run above needs a home without a credentials file, so the damaged file is written only
  // now.
  home.WriteCredentials("{not json");
  // A damaged file stops even an environment key: nothing is guessed.
  TokenRun damaged = RunTokenCommand(home, {"--show"}, {{"TAVRINHQ_API_KEY", kKey}});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_EQ(damaged.out, "");
  EXPECT_EQ(damaged.err, "token failed: cannot read the stored credential; run tavrin login\n");
}

TEST(Token, WarnsWhenTheEnvironmentBaseURLIsIgnored) {
  TestEnv home;
  home.WriteCredentials(SessionFile("2031-01-02T03:04:05Z"));
  TokenRun r = RunTokenCommand(home, {"--json"}, {{"TAVRIN_BASE_URL", "https://other.example/v1"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, R"({"kind":"session","base_url":"https://gw.example/v1","expires_at":"2031-01-02T03:04:05Z"})"
                   "\n");
  // The warning goes to stderr and the status stays 0, so a script reading stdout still gets plain
  // JSON. A session is tied to the gateway stored with it; only a key follows the environment's
  // base URL.
  EXPECT_EQ(r.err,
            "warning: TAVRIN_BASE_URL is ignored for a stored session; using the gateway that minted it "
            "(https://gw.example/v1)\n");
}

TEST(Token, RFC3339Forms) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Calendar and clock ranges are enforced: February 29 passes in 2024 but not in 2023, and second
  // 60 is refused. A fraction needs at least one digit and may have more than nine. The zone is
  // required, as a capital Z or an offset with a colon up to 23:59, and nothing may follow it, not
  // even a space.
  const Case cases[] = {
      {"2024-02-29T12:00:00Z", true},        {"2024-01-01T00:00:00.5-08:00", true},
      {"2024-01-01T00:00:00.1234567891Z", true}, {"2024-01-01T23:59:59+23:59", true},
      {"", false},                           {"2023-02-29T12:00:00Z", false},
      {"2024-13-01T00:00:00Z", false},       {"2024-01-01T24:00:00Z", false},
      {"2024-01-01T00:60:00Z", false},       {"2024-01-01T00:00:60Z", false},
      {"2024-01-01 00:00:00Z", false},       {"2024-01-01T00:00:00", false},
      {"2024-01-01T00:00:00z", false},       {"2024-01-01T00:00:00.Z", false},
      {"2024-01-01T00:00:00+0530", false},   {"2024-01-01T00:00:00+24:00", false},
      {"2024-01-01", false},                 {"2024-01-01T00:00:00Z ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseExpiry(c.text).has_value(), c.ok);
  }
}

TEST(Token, ExpiredAtComparesInstants) {
  const auto t = system_clock::from_time_t(1906502400);  // 2030-06-01T00:00:00Z
  EXPECT_TRUE(ExpiredAt("2030-06-01T00:00:00Z", t));
  // 20:00 at four hours behind UTC is midnight UTC on the next day, the same instant as t, and an
  // expiry equal to now counts as expired.
  EXPECT_TRUE(ExpiredAt("2030-05-31T20:00:00-04:00", t));
  EXPECT_FALSE(ExpiredAt("2030-06-01T00:00:00.000000001Z", t));
  // The step is a whole microsecond because the system clock's tick may be coarser than a
  // nanosecond on some platforms.
  EXPECT_TRUE(ExpiredAt("2030-06-01T00:00:00.000000001Z", t + std::chrono::microseconds(1)));
  // 01:00 minus 59 minutes is 00:01 UTC, one minute after t. Ignoring the minutes of the offset
  // would give the wrong instant.
  EXPECT_FALSE(ExpiredAt("2030-06-01T01:00:00+00:59", t));
  // Years far outside a nanosecond clock's range still compare.
  EXPECT_FALSE(ExpiredAt("9999-12-31T23:59:59Z", t));
  // A signed 64-bit count of nanoseconds around 1970 only spans about 1677 to 2262. A comparison
  // that converted this year or 9999 to such a count would overflow and could reverse the answer.
  EXPECT_TRUE(ExpiredAt("0001-01-01T00:00:00Z", t));
  EXPECT_FALSE(ExpiredAt("garbage", t));
}

}  // namespace
}  // namespace tavrin::app
