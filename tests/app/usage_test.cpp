/*
 * Checks the usage report from its smallest formatters up to the whole command. The plain tests
 * feed amounts, dates and parsed documents straight to the formatting and rendering functions. The
 * `UsageCommand` fixture then runs `RunUsage` over real HTTP against a loopback gateway: a test
 * scripts the replies for `/v1/usage` and `/v1/me`, calls `run`, and compares the exit status and
 * both output streams. The gateway, the timeouts and the credentials are shared by the runs of one
 * test, while the captured output is new for each run. Replies and timeouts therefore have to be
 * set before `run` is called.
 */
#include "app/usage.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "support/fake_gateway.hpp"
#include "support/small_stack.hpp"
#include "support/test_env.hpp"

namespace tavrin::app {
namespace {

using testsupport::FakeGateway;
using testsupport::Reply;
using testsupport::TestEnv;

// The redaction tests also spell this value out inside raw JSON, so a change here has to be made
// there too.
constexpr const char* kKey = "tvk_live_abcdefghijklmnop";
// Ends with a newline, like the result of `Row`, so that expected reports can be built by plain
// concatenation.
constexpr const char* kNoAllowance = "Your personal allowance is not available from this gateway yet.\n";

// A gtest ASSERT cannot be used in a function that returns a value, so a parse failure is recorded
// and a default value is returned, which lets the caller carry on.
json::Value Parsed(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// Builds one expected report line: the label padded to 15 columns, four spaces, then the value.
// "You" gets 12 spaces of padding before the gap. A label longer than 15 bytes would be cut by
// `resize`, so labels have to stay within that.
std::string Row(std::string_view label, std::string_view value) {
  std::string out(label);
  out.resize(15, ' ');
  return out + "    " + std::string(value) + "\n";
}

// Amounts are millionths of a dollar, rounded half up to the cent: 14999 is 1.4999 cents and gives
// $0.01, while 15000 is 1.5 cents and gives $0.02. A positive amount that would round to zero
// reads "<$0.01", so small spending is not shown as none, and a negative amount reads as zero.
TEST(UsageFormat, FormatUSD) {
  struct Case {
    const char* millionths;
    const char* text;
  };
  const Case cases[] = {
      {"-5", "$0.00"},
      {"0", "$0.00"},
      {"1", "<$0.01"},
      {"999", "<$0.01"},
      {"4999", "<$0.01"},
      {"5000", "$0.01"},
      {"14999", "$0.01"},
      {"15000", "$0.02"},
      {"999999", "$1.00"},
      {"25000000", "$25.00"},
      {"123456789", "$123.46"},
      {"1234567890000", "$1,234,567.89"},
      // 2^64 dollars and a bit: far beyond any machine integer.
      {"18446744073709551616000000", "$18,446,744,073,709,551,616.00"},
      {"18446744073709551616004999", "$18,446,744,073,709,551,616.00"},
      {"18446744073709551616005000", "$18,446,744,073,709,551,616.01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.millionths);
    // The number is built from its decimal text, because the largest cases do not fit a built-in
    // integer type.
    EXPECT_EQ(FormatUSD(mpz_class(c.millionths)), c.text);
  }
}

// The spelling of the literal decides, not its value: 1e3 is a whole number but is refused, as are
// 12.5 and the string "100". The 30-digit case shows that an accepted literal does not pass
// through a double or a 64-bit integer.
TEST(UsageFormat, BudgetIntegerTakesOnlyIntegerLiterals) {
  const json::Value doc = Parsed(
      R"({"big":123456789012345678901234567890,"neg":-7,"frac":12.5,"exp":1e3,"str":"100","nul":null,"zero":0})");
  EXPECT_EQ(BudgetInteger(doc.find("big")), mpz_class("123456789012345678901234567890"));
  EXPECT_EQ(BudgetInteger(doc.find("neg")), mpz_class(-7));
  EXPECT_EQ(BudgetInteger(doc.find("zero")), mpz_class(0));
  // "missing" is not in the document, so this also covers what `find` gives for an absent key.
  for (const char* key : {"frac", "exp", "str", "nul", "missing"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(BudgetInteger(doc.find(key)));
  }
}

// The same value goes through both formatters: `FormatINR` fixes two decimals and adds the sign,
// `FormatAmount` keeps the digits that are there and never switches to an exponent. Strings that
// hold a finite decimal number count as numbers, spaces around them included. Other text comes
// back unchanged, without a currency sign, and that covers "NaN", hexadecimal and "1e400", which
// is too large for a double. Rounding may carry into a new group, as 999.999 becomes 1,000.00.
TEST(UsageFormat, RupeesAndPlainAmounts) {
  struct Case {
    const char* json;
    const char* inr;
    const char* plain;
  };
  const Case cases[] = {
      {"1200000.5", "₹1,200,000.50", "1,200,000.5"},
      {"\"2000\"", "₹2,000.00", "2,000"},
      {"\" 42.125 \"", "₹42.12", "42.125"},  // 42.125 is exact in binary: ties to even
      {"-12.5", "₹-12.50", "-12.5"},
      {"0.005", "₹0.01", "0.005"},  // the double just above 0.005 rounds up
      {"999.999", "₹1,000.00", "999.999"},
      {"100", "₹100.00", "100"},
      {"1e21", "₹1,000,000,000,000,000,000,000.00", "1,000,000,000,000,000,000,000"},
      {"1.5e-7", "₹0.00", "0.00000015"},
      {"\"abc\"", "abc", "abc"},
      {"\"\"", "", ""},
      {"\"NaN\"", "NaN", "NaN"},
      {"\"0x10\"", "0x10", "0x10"},
      {"\"1e400\"", "1e400", "1e400"},
      {"true", "true", "true"},
      {"null", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const json::Value v = Parsed(c.json);
    EXPECT_EQ(FormatINR(v), c.inr);
    EXPECT_EQ(FormatAmount(v), c.plain);
  }
  // The second argument is the number of decimals. With -1 the value 123.0 prints without a
  // decimal point, and negative zero must lose its sign.
  EXPECT_EQ(GroupAmount(1234567.0, 2), "1,234,567.00");
  EXPECT_EQ(GroupAmount(-0.0, 2), "0.00");
  EXPECT_EQ(GroupAmount(123.0, -1), "123");
}

// Keeps the date as written at the front of the trimmed text. The day is not checked against the
// calendar, so 2024-02-30 passes, but the shape is: "2024-6-15" lacks the two-digit month and
// comes back whole.
TEST(UsageFormat, ShortDate) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"2024-01-31T18:30:00+05:30", "2024-01-31"},  // own offset, not converted to UTC
      {"2024-01-31T23:30:00-05:00", "2024-01-31"},
      {"  2024-03-01T00:00:00.25Z \n", "2024-03-01"},
      {"2024-02-30 and more", "2024-02-30"},
      {"2024-06-15", "2024-06-15"},
      {"2024-6-15", "2024-6-15"},
      {"soon", "soon"},
      {"  ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ShortDate(c.in), c.out);
  }
}

// Covers the ways a usage document can describe an allowance. With `billing_mode` "byok" the rows
// come from `budget`, in millionths of a dollar; otherwise they come from the `member_*` and
// balance fields, in rupees. A field of the wrong type must cost at most its own row or detail,
// never the report.
TEST(UsageReport, RowsForEachKindOfDocument) {
  struct Case {
    const char* name;
    const char* usage;
    bool verbose;
    // A `std::string`, since the expected text is joined from `Row` calls at run time.
    std::string out;
  };
  // In the first byok case a cap of 100000000 millionths is $100.00 and 25000000 remaining is
  // $25.00. Without a cap the spend is settled plus held, so 999 + 0 gives "<$0.01", and a missing
  // `held` makes the row unavailable instead of counting as zero. The reset date 2026-02-30 does
  // not exist and is left out of the row, although `ShortDate` alone would keep it. The string
  // "true" for `is_admin` does not open the balance rows to a member.
  const Case cases[] = {
      {"nothing known", R"({"foo":1})", true, kNoAllowance},
      {"byok with cap and reset",
       R"({"billing_mode":"byok","budget":{"member":{"cap":100000000,"remaining":25000000,
           "resets_at":"2026-01-01T00:00:00Z"}}})",
       false, Row("Your allowance", "$25.00 left of $100.00 this month (list-price estimate), resets 2026-01-01")},
      {"byok without a limit, org budget, and no extras",
       R"({"billing_mode":"byok","org_funds_low":true,"credit_balance":5,"amount_inr":9,
           "budget":{"member":{"cap":null,"settled":999,"held":0},
                     "org":{"cap":1000000000000,"remaining":123456789,"resets_at":"2026-02-30"}}})",
       true,
       Row("Your allowance", "no monthly limit (<$0.01 used this month, list-price estimate)") +
           Row("Org budget", "$123.46 left of $1,000,000.00 this month (list-price estimate)")},
      {"byok budgets that cannot be read",
       R"({"billing_mode":"byok","budget":{"member":{"cap":100,"remaining":12.5},"org":{"cap":"100","remaining":1}}})",
       false, Row("Your allowance", "unavailable right now") + Row("Org budget", "unavailable right now")},
      {"byok without a budget", R"({"billing_mode":"byok","budget":{"org":[]}})", false,
       Row("Your allowance", "unavailable right now")},
      {"byok with held spend missing", R"({"billing_mode":"byok","budget":{"member":{"cap":null,"settled":1}}})",
       false, Row("Your allowance", "unavailable right now")},
      {"member allowance grouped by thousands",
       R"({"member_remaining_inr":1200000.5,"member_cap_inr":"2000"})", false,
       Row("Your allowance", "₹1,200,000.50 left of ₹2,000.00")},
      {"member without a personal cap",
       R"({"member_remaining_inr":"75","member_cap_inr":500,"member_cap_credits":null})", false,
       Row("Your allowance", "₹75.00 left (no personal cap)")},
      {"member cap only", R"({"member_cap_inr":500,"member_remaining_inr":null})", false,
       Row("Your allowance", "unavailable right now (personal cap ₹500.00)")},
      {"member fields of no use, admin, expiry, low funds",
       R"({"member_x":1,"member_remaining_inr":"","is_admin":true,"amount_inr":-12.5,"org_funds_low":true,
           "next_credit_expiry":{"amount_inr":50,"expires_at":"2024-01-31T18:30:00+05:30"}})",
       false,
       Row("Your allowance", "unavailable right now") + Row("Org balance", "₹-12.50") +
           Row("Credits expire", "₹50.00 on 2024-01-31") + "Your org is low on credits. Ask your admin.\n"},
      {"member, not admin, expiry without a date",
       R"({"member_remaining_inr":1,"is_admin":"true","amount_inr":5,
           "next_credit_expiry":{"amount_inr":50,"expires_at":"  "}})",
       false, Row("Your allowance", "₹1.00 left (no personal cap)")},
      {"org balance with credits, verbose",
       R"({"amount_inr":100,"credit_balance":12.5})", true,
       Row("Org balance", "₹100.00 (12.5 credits)") + Row("Credits", "12.5") + kNoAllowance},
      {"org balance that is not a number", R"({"amount_inr":"abc"})", false, Row("Org balance", "abc") + kNoAllowance},
      {"fields of unexpected types read as absent",
       R"({"amount_inr":{"x":1},"credit_balance":[1],"org_funds_low":"yes","billing_mode":1})", true, kNoAllowance},
      {"credits alone, verbose", R"({"credit_balance":"1234.5"})", true, Row("Credits", "1,234.5") + kNoAllowance},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty profile adds no rows, so the expected text starts with the usage rows themselves.
    EXPECT_EQ(RenderUsageReport(Parsed(c.usage), ProfileDoc{}, kKey, c.verbose), c.out);
  }
}

// Text from the server is cleaned before it is printed. The escape byte goes but the harmless
// "[2J" after it stays, the bell character disappears, and the credential becomes [REDACTED]. The
// plan gets a capital first letter even when that letter is not ASCII.
TEST(UsageReport, ProfileRowsAndServerTextCleaning) {
  ProfileDoc p;
  p.orgName = "Acme\x1b[2J";
  p.orgPlan = "éntreprise";
  p.userName = "Ada";
  p.userEmail = "ada@example.com";
  // An amount that is not a number is shown as text, which makes this field a way for the
  // credential to reach the output.
  const json::Value usage = Parsed(R"({"amount_inr":"see tvk_live_abcdefghijklmnop\u0007"})");
  EXPECT_EQ(RenderUsageReport(usage, p, kKey, false),
            Row("TavrinHQ usage", "Acme[2J (Éntreprise)") + Row("You", "Ada (ada@example.com)") +
                Row("Org balance", "see [REDACTED]") + kNoAllowance);

  // With half of each pair missing, the plan and the e-mail address stand alone, without brackets.
  ProfileDoc only;
  only.orgPlan = "pro";
  only.userEmail = "e@x";
  EXPECT_EQ(RenderUsageReport(json::Value(json::Object{}), only, "", false),
            Row("TavrinHQ usage", "Pro") + Row("You", "e@x") + kNoAllowance);
}

// Gives each test its own gateway and credentials folder, with an API key and the gateway's
// address in the environment variables.
class UsageCommand : public ::testing::Test {
 protected:
  struct Run {
    int status;
    std::string out, err;
  };
  // `usage` against the loopback gateway, through the real transport, with
  // the credentials file of `home`.
  Run run(const std::vector<std::string>& args) {
    TestEnv t;
    t.env.vars = env;
    // Replaces the test transport with a real client, so that requests reach the gateway over a
    // socket.
    t.env.http = http::Client();
    t.env.credentials = home.env.credentials;
    t.env.timeouts = timeouts;
    Run r;
    r.status = RunUsage(t.env, args);
    r.out = t.out();
    r.err = t.err();
    return r;
  }

  TestEnv home;
  // Copied into the environment at the start of every run, so a test can shorten a limit
  // beforehand.
  Timeouts timeouts;
  FakeGateway gw;
  // Must stay below `gw`: members are initialised in declaration order and this initialiser asks
  // the gateway for its address. The trailing slash is deliberate test input, since requests still
  // have to arrive at `/v1/usage` with a single slash.
  EnvMap env = {{"TAVRINHQ_API_KEY", kKey}, {"TAVRIN_BASE_URL", gw.baseURL() + "/v1/"}};
};

TEST_F(UsageCommand, TextReportWithProfile) {
  gw.On("GET", "/v1/usage", Reply::Json(200, R"({"amount_inr":1234.5,"credit_balance":10})"));
  gw.On("GET", "/v1/me", Reply::Json(200, R"({"user":{"name":"Ada"},"organization":{"name":"Acme","plan":"team"}})"));
  // Words after the flags are ignored, and `--verbose` adds the separate Credits row.
  Run r = run({"--verbose", "extra", "words"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, Row("TavrinHQ usage", "Acme (Team)") + Row("You", "Ada") +
                       Row("Org balance", "₹1,234.50 (10 credits)") + Row("Credits", "10") + kNoAllowance);
  // These have to be ASSERTs, because the lines below index the first recorded request.
  ASSERT_EQ(gw.Count("/v1/usage"), 1u);
  ASSERT_EQ(gw.Count("/v1/me"), 1u);
  EXPECT_EQ(gw.Requests("/v1/usage")[0].header("Authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(gw.Requests("/v1/me")[0].header("Authorization"), std::string("Bearer ") + kKey);
}

// The profile is an extra: when it fails, the command still succeeds. The text form warns on the
// error stream, whereas the JSON form stays silent and leaves "me" out.
TEST_F(UsageCommand, ProfileFailureOnlyWarns) {
  gw.On("GET", "/v1/usage", Reply::Json(200, R"({"b":1,"a":2})"));
  gw.On("GET", "/v1/me", Reply::Text(500, "down"));
  Run text = run({});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, kNoAllowance);
  EXPECT_EQ(text.err,
            "warning: could not load your profile (gateway error: status 500: down); showing usage without it\n");

  Run asJSON = run({"--json"});
  EXPECT_EQ(asJSON.status, 0);
  // The keys arrived as b, a and come out sorted, with no newline at the end.
  EXPECT_EQ(asJSON.out, R"({"a":2,"b":1})");
  EXPECT_EQ(asJSON.err, "");
}

// Numbers keep their spelling, so 1.50 does not become 1.5 and the 23-digit integer loses nothing.
// The characters <, > and & are written as escapes, the fetched profile replaces a "me" sent by
// the gateway, and text after the first complete document is ignored.
TEST_F(UsageCommand, JsonMergesTheProfileWithSortedKeysAndLiteralNumbers) {
  gw.On("GET", "/v1/usage",
        Reply::Json(200, R"({"b":{"z":1.50,"y":[3, 1e2, 12345678901234567890123]},"a":"<&>","me":"old"} ignored)"));
  gw.On("GET", "/v1/me", Reply::Json(200, R"({"user":{"name":"Ada","email":"a@x"},"organization":{"plan":"team"}})"));
  Run r = run({"-json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            R"({"a":"\u003c\u0026\u003e","b":{"y":[3,1e2,12345678901234567890123],"z":1.50},)"
            R"("me":{"organization":{"plan":"team"},"user":{"email":"a@x","name":"Ada"}}})");
}

// The profile route answers normally, so the failure can come from the usage request alone. An
// error object with code and message is shown in that form, except for 401, where the advice to
// log in replaces both. A body of another shape is quoted after the status.
TEST_F(UsageCommand, GatewayErrors) {
  gw.On("GET", "/v1/me", Reply::Json(200, "{}"));
  struct Case {
    Reply reply;
    std::string err;
  };
  // Newlines and the tab are dropped from the quoted page so that the error stays on one line,
  // while the run of ordinary spaces is kept.
  const std::string page = "<html>\n<body>\tService   unavailable</body>\n</html>";
  const Case cases[] = {
      {Reply::Json(401, R"({"error":{"code":"x","message":"y"}})"), "usage failed: key rejected; run tavrin login\n"},
      {Reply::Json(429, R"({"error":{"code":"rate_limited","message":"slow down"}})"),
       "usage failed: gateway error rate_limited: slow down\n"},
      {Reply::Json(500, R"({"error":"database on fire"})"),
       "usage failed: gateway error: status 500: {\"error\":\"database on fire\"}\n"},
      {Reply::Text(503, page, "text/html"),
       "usage failed: gateway error: status 503: <html><body>Service   unavailable</body></html>\n"},
      {Reply::Redirect("http://127.0.0.1:1/elsewhere"),
       "usage failed: the gateway redirected the request; TavrinHQ does not follow redirects with credentials\n"},
      {Reply::Json(200, "[1,2]"), "usage failed: parse usage response: cannot decode array as a JSON object\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    // Registering the route again takes over from the reply of the previous case.
    gw.On("GET", "/v1/usage", c.reply);
    // The failure must read the same in both output forms, and nothing may reach standard output.
    for (const char* form : {"--json=false", "--json"}) {
      Run r = run({form});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err);
    }
  }
}

TEST_F(UsageCommand, EmptyOrBrokenBodyIsAParseError) {
  gw.On("GET", "/v1/me", Reply::Json(200, "{}"));
  gw.On("GET", "/v1/usage", Reply::Json(200, ""));
  Run r = run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "usage failed: parse usage response: unexpected end of JSON input\n");
  gw.On("GET", "/v1/usage", Reply::Json(200, R"({"a":)"));
  r = run({});
  EXPECT_EQ(r.status, 1);
  // The rest of the message is the parser's own wording, so the prefix alone is compared.
  EXPECT_TRUE(r.err.starts_with("usage failed: parse usage response: ")) << r.err;
}

TEST_F(UsageCommand, JsonRedactsTheCredentialAtTheDeepestAcceptedNestingOnASmallStack) {
  // The credential echoed in a key and in a string at the bottom of a
  // document as deep as the parser accepts, read on a 1 MiB stack.
  const std::string key(kKey);
  std::string open, close;
  // Starts at 1 because `inner` is itself one level: MaxDepth - 1 wrappers plus `inner` make
  // exactly MaxDepth.
  for (int i = 1; i < json::MaxDepth; ++i) {
    open += R"({"a":)";
    close += "}";
  }
  const std::string inner = R"({"x":"see )" + key + R"(","k)" + key + R"(":1})";
  gw.On("GET", "/v1/usage", Reply::Json(200, open + inner + close));
  gw.On("GET", "/v1/me", Reply::Json(200, "{}"));
  Run r;
  // `r` is filled through the captured reference and is read after the call has returned.
  ASSERT_TRUE(testsupport::RunOnSmallStack([&] { r = run({"--json"}); }));
  EXPECT_EQ(r.status, 0) << r.err;
  // "me" goes into the outermost object, so one brace is taken off `close` and the last brace of
  // the literal closes that object instead. Sorting puts the "k" key before "x", the reverse of
  // the input.
  EXPECT_EQ(r.out, open + R"({"k[REDACTED]":1,"x":"see [REDACTED]"})" + close.substr(1) + R"(,"me":{}})");
}

// A null usage document counts as an empty object here, unlike an array, which is a parse error.
TEST_F(UsageCommand, NullDocumentStillTakesTheProfile) {
  gw.On("GET", "/v1/usage", Reply::Json(200, "null"));
  gw.On("GET", "/v1/me", Reply::Json(200, R"({"user":{"name":"Ada"}})"));
  Run r = run({"--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, R"({"me":{"user":{"name":"Ada"}}})");
}

TEST_F(UsageCommand, UnreachableGateway) {
  // The address was stored in `env` when the fixture was built, so the run still goes to the port
  // that has just been closed.
  gw.Stop();
  Run r = run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("usage failed: cannot reach gateway: ")) << r.err;
}

TEST_F(UsageCommand, RequestsHaveADeadline) {
  // Long enough for the request that is answered to beat it on a slow
  // machine, where the first request also loads libcurl (under Wine that
  // alone can take longer than a few hundred milliseconds).
  timeouts.usage = std::chrono::milliseconds(1500);
  gw.On("GET", "/v1/usage", Reply::Json(200, "{}"));
  // Usage answers and the profile hangs: the time limit then costs a warning, not the command.
  gw.On("GET", "/v1/me", Reply::Hang());
  Run text = run({});
  // Now the usage request itself hangs, and the same limit makes the command fail.
  gw.On("GET", "/v1/usage", Reply::Hang());
  Run hung = run({});
  EXPECT_EQ(text.status, 0);
  EXPECT_TRUE(text.err.starts_with("warning: could not load your profile (")) << text.err;
  EXPECT_NE(text.err.find("deadline"), std::string::npos) << text.err;
  EXPECT_EQ(hung.status, 1);
  EXPECT_TRUE(hung.err.starts_with("usage failed: cannot reach gateway: ")) << hung.err;
}

// Help and bad flags both end with status 2 and write to the error stream. A flag typed with two
// dashes is reported with one, and the command stops before any usage request.
TEST_F(UsageCommand, FlagErrorsAndHelpReturnTwo) {
  Run help = run({"-h"});
  EXPECT_EQ(help.status, 2);
  EXPECT_EQ(help.out, "");
  EXPECT_EQ(help.err,
            "Usage of usage:\n"
            "  -json\n    \tprint raw merged JSON response\n"
            "  -verbose\n    \tinclude credit balances\n");
  Run bad = run({"--nope"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(bad.err.starts_with("flag provided but not defined: -nope\nUsage of usage:\n")) << bad.err;
  EXPECT_EQ(gw.Count("/v1/usage"), 0u);
}

// Covers failures while the credential is being chosen, and the warning for a base URL that a
// stored session overrides.
TEST(Usage, ResolutionFailuresAndTheIgnoredBaseURLWarning) {
  TestEnv home;
  EXPECT_EQ(RunUsage(home.env, {}), 1);
  EXPECT_EQ(home.err(), "usage failed: no credentials configured (run: tavrin login)\n");

  // A stored session against a gateway that is down: the warning still
  // comes first, then the failure.
  FakeGateway gw;
  // The address is taken while the gateway is still running and goes into the stored session,
  // which ties that session to this gateway.
  const std::string base = gw.baseURL() + "/v1";
  home.WriteCredentials(R"({"base_url":")" + base + R"(","session":{"token":"tvs_abcdefgh1234","client_id":"c"}})");
  gw.Stop();
  TestEnv t;
  t.env.vars = {{"TAVRIN_BASE_URL", "https://elsewhere.example/v1"}};
  t.env.http = http::Client();
  t.env.credentials = home.env.credentials;
  // `--json` does not silence this warning, in contrast to the one about the profile.
  EXPECT_EQ(RunUsage(t.env, std::vector<std::string>{"--json"}), 1);
  const std::string warning =
      "warning: TAVRIN_BASE_URL is ignored for a stored session; using the gateway that minted it (" + base + ")\n";
  EXPECT_TRUE(t.err().starts_with(warning + "usage failed: cannot reach gateway: ")) << t.err();
}

}  // namespace
}  // namespace tavrin::app
