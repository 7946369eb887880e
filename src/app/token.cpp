/*
 * Prints the credential in effect, or a JSON description of it, and holds the timestamp reading
 * that decides whether a session has expired. RunToken handles help words and flags, then hands
 * over to Token, which resolves the credential, refuses an expired session and picks the output
 * form. Failures travel up as Result values, and RunToken alone turns them into text on the error
 * stream and an exit code. ParseRFC3339 does the reading beneath ParseExpiry, on which both
 * ExpiredAt and AbsoluteExpiry rest.
 */
#include "app/token.hpp"

#include <utility>

#include "app/warnings.hpp"
#include "base/flags.hpp"
#include "base/format.hpp"
#include "base/fs.hpp"
#include "base/json.hpp"
#include "credentials/resolve.hpp"
#include "gateway/baseurl.hpp"

namespace tavrin::app {

// The header declares this name extern, which gives the constant external linkage; a constexpr
// alone would stay private to its translation unit.
constexpr std::string_view tokenUsage =
    "Usage: tavrin token [--json] [--show]\n"
    "\n"
    "Prints the credential tavrin would use right now (the same resolution the\n"
    "launchers use) as one line on stdout.\n"
    "\n"
    "Without --show it refuses when stdout is a terminal, so a human does not\n"
    "accidentally leak the credential into the scrollback.\n"
    "\n"
    "  --json   print {\"kind\":\"session\"|\"key\",\"base_url\":\"...\",\"expires_at\":\"...\"|null}\n"
    "           without the credential; --show adds \"token\"\n"
    "  --show   print the credential even on a terminal\n";


namespace {

bool IsHelpWord(std::string_view arg) { return arg == "--help" || arg == "-h" || arg == "-help"; }

// Reads exactly `n` decimal digits at `pos`; nullopt when any is missing.
std::optional<int> Digits(std::string_view s, std::size_t pos, std::size_t n) {
  // Signs and spaces fail too, so a result is never negative. Callers ask for two or four digits,
  // which keeps v far from overflowing an int.
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

std::int64_t RFC3339Time::unixSeconds() const {
  using namespace std::chrono;
  const sys_days d = year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                    std::chrono::day{static_cast<unsigned>(day)}};
  const std::int64_t days = d.time_since_epoch().count();
  // The offset is subtracted because zones east of UTC run ahead of it: 1970-01-02T01:00:00+01:00
  // gives 86400 + 3600 - 3600 = 86400. The 64-bit day count makes the sum 64-bit, which far-off
  // years need.
  return days * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
}

std::string RFC3339Time::date() const {
  std::string out(10, '0');
  auto put = [&out](std::size_t at, std::size_t width, int v) {
    // Fills the field from its right end, lowest digit first, so short numbers keep leading zeros:
    // month 7 becomes "07".
    for (std::size_t i = 0; i < width; ++i, v /= 10) out[at + width - 1 - i] = static_cast<char>('0' + v % 10);
  };
  put(0, 4, year);
  out[4] = '-';
  put(5, 2, month);
  out[7] = '-';
  put(8, 2, day);
  return out;
}

std::optional<RFC3339Time> ParseRFC3339(std::string_view s) {
  // "2006-01-02T15:04:05" is the shortest prefix every form shares.
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  auto year = Digits(s, 0, 4), month = Digits(s, 5, 2), day = Digits(s, 8, 2);
  auto hour = Digits(s, 11, 2), minute = Digits(s, 14, 2), second = Digits(s, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  RFC3339Time t;
  t.year = *year;
  t.month = *month;
  t.day = *day;
  t.hour = *hour;
  t.minute = *minute;
  t.second = *second;
  const std::chrono::year_month_day ymd{std::chrono::year{t.year},
                                        std::chrono::month{static_cast<unsigned>(t.month)},
                                        std::chrono::day{static_cast<unsigned>(t.day)}};
  // Upper bounds are enough for the time fields, as Digits yields no negatives. The calendar check
  // refuses month 0 or February 30, and a leap second written as 60 is refused as well.
  if (!ymd.ok() || t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;

  std::size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    std::size_t end = pos + 1;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
    // A point must be followed by at least one digit.
    if (end == pos + 1) return std::nullopt;
    // Digits past nanoseconds are read and dropped.
    std::int32_t nanos = 0;
    // Runs nine times whatever the length, padding with zeros: ".5" gives 500000000. Testing i
    // against end first keeps the read inside the text.
    for (std::size_t i = pos + 1; i < pos + 10; ++i)
      nanos = nanos * 10 + (i < end ? s[i] - '0' : 0);
    t.nanos = nanos;
    pos = end;
  }

  const std::string_view zone = s.substr(pos);
  if (zone == "Z") return t;
  // The zone must be all that remains, so a missing zone or trailing text fails here.
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
  auto zh = Digits(zone, 1, 2), zm = Digits(zone, 4, 2);
  if (!zh || !zm || *zh > 23 || *zm > 59) return std::nullopt;
  // "-05:30" gives (18000 + 1800) * -1 = -19800.
  t.offsetSeconds = (*zh * 3600 + *zm * 60) * (zone[0] == '-' ? -1 : 1);
  return t;
}

std::optional<RFC3339Time> ParseExpiry(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return ParseRFC3339(text);
}

bool ExpiredAt(std::string_view text, std::chrono::system_clock::time_point now) {
  const auto t = ParseExpiry(text);
  if (!t) return false;
  // Compared as (seconds, nanoseconds) so far-off years cannot overflow a
  // nanosecond count.
  const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  // Floor, not truncation, keeps the nanosecond part non-negative before 1970: -0.5 s becomes -1 s
  // and 500000000 ns.
  auto nowSeconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  const std::int64_t nowNanos = (sinceEpoch - nowSeconds).count();
  const std::int64_t expirySeconds = t->unixSeconds();
  if (nowSeconds.count() != expirySeconds) return nowSeconds.count() > expirySeconds;
  return nowNanos >= t->nanos;
}

std::optional<std::string> AbsoluteExpiry(const std::optional<credentials::Session>& session) {
  // Parsing serves as a check here; the stored text is what goes out, with its offset and fraction
  // intact.
  if (!session || !ParseExpiry(session->AbsoluteExpiresAt)) return std::nullopt;
  return session->AbsoluteExpiresAt;
}

Result<void> WriteTokenJSON(std::ostream& w, bool show, const credentials::Creds& creds) {
  json::ObjectWriter obj(/*escapeHTML=*/true);
  obj.field("kind", credentials::KindName(creds.Kind()));
  obj.field("base_url", gateway::DisplayBaseURL(creds.BaseURL));
  obj.field("expires_at", creds.Kind() == credentials::CredKind::kSession ? AbsoluteExpiry(creds.Session) : std::nullopt);
  const std::string secret = creds.Credential();
  if (show && !secret.empty()) obj.field("token", secret);
  // The object is finished before the stream is touched, so an encoding failure writes nothing.
  auto text = obj.finish();
  if (!text) return Fail(text.error());
  w << Format("%s\n", *text) << std::flush;
  // Tested after the flush, since a buffered write may fail only then.
  if (!w) return Fail(Error("write token: output stream failed"));
  return {};
}

Result<void> Token(CommandEnv& env, bool asJSON, bool show) {
  std::ostream& o = env.out;
  auto creds = credentials::Resolve(env.credentials, env.vars);
  if (!creds) {
    // Order matters: a malformed store gets a fixed message, an error to be fixed by hand passes
    // through whole, and the rest read as not signed in.
    if (creds.error().is(credentials::ErrMalformed))
      return Fail(Error("cannot read the stored credential; run tavrin login"));
    if (credentials::NeedsHandFix(creds.error())) return Fail(creds.error());
    return Fail(Error("not signed in: run tavrin login"));
  }
  if (creds->Kind() == credentials::CredKind::kNone) return Fail(Error("not signed in: run tavrin login"));
  // Sent to the error stream so that stdout carries the credential alone, and before the expiry
  // check so that it appears even when the session is refused.
  WriteIgnoredBaseURLWarning(env.err, *creds);

  // Session is dereferenced under this kind only. The check precedes both output forms, so an
  // expired session is not described as JSON either.
  if (creds->Kind() == credentials::CredKind::kSession) {
    if (ExpiredAt(creds->Session->AbsoluteExpiresAt, env.now().At))
      return Fail(Error("your device session has expired (absolute expiry); run tavrin login"));
  }
  // The object carries no secret without --show, so a terminal may see it.
  if (asJSON) return WriteTokenJSON(o, show, *creds);

  if (!show && env.outIsTerminal())
    return Fail(Error("refusing to print the credential to a terminal; pass --show (or call tavrin token from a script)"));
  o << creds->Credential() << "\n" << std::flush;
  if (!o) return Fail(Error("write token: output stream failed"));
  return {};
}

int RunToken(CommandEnv& env, Args rest) {
  std::ostream& out = env.out;
  std::ostream& err = env.err;
  for (const std::string& arg : rest) {
    // Help is looked for before flags are parsed, so it wins over a bad flag beside it.
    if (IsHelpWord(arg)) {
      out << tokenUsage << std::flush;
      return 0;
    }
  }
  flags::FlagSet set("token");
  set.SetOutput(&err);
  set.SetUsage([&err](const flags::FlagSet&) { err << tokenUsage << std::flush; });
  bool* asJSON = set.Bool("json", false, "print one JSON object without the credential (--show adds \"token\")");
  bool* show = set.Bool("show", false, "print the credential even when stdout is a terminal");
  if (!set.Parse(std::vector<std::string>(rest.begin(), rest.end()))) return 2;
  if (set.NArg() > 0) {
    err << Format("token failed: unexpected argument %q (tavrin token takes no arguments)\n", set.Arg(0))
        << std::flush;
    return 2;
  }
  if (auto done = Token(env, *asJSON, *show); !done) {
    // Flushed first so that earlier output comes before the error message when both streams share
    // a terminal.
    out.flush();
    err << Format("token failed: %v\n", done.error()) << std::flush;
    return 1;
  }
  return 0;
}


}  // namespace tavrin::app
