// The device sign-in (OAuth 2.0 device authorization grant) from the checks
// of the addresses to the stored session.
#include "app/deviceflow.hpp"

#include <algorithm>

#include "app/browser.hpp"
#include "app/signin.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "credentials/credentials.hpp"
#include "credentials/origin.hpp"
#include "gateway/client.hpp"
#include "gateway/redact.hpp"

namespace tavrin::app {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr seconds kRequestTimeout{15};
constexpr seconds kDefaultWindow{900};
constexpr seconds kMaxWindow{1800};
constexpr seconds kDefaultInterval{5};
constexpr seconds kMaxInterval{300};
constexpr seconds kSlowDownStep{5};
// Keeps polls at least a second apart, even when the deadline is nearer than that.
constexpr milliseconds kMinWait{1000};
constexpr int kMaxConsecutiveFailures = 8;
// With the 10 characters of "tavrin on " in front, a label holds at most 63.
constexpr std::size_t kMaxLabelHost = 53;
constexpr int kDisplayCap = 128;

constexpr std::string_view kConsoleHint = "the console URL may be wrong (check TAVRIN_CONSOLE_URL or TAVRIN_BASE_URL)";

std::string FirstRunes(std::string_view s, std::size_t n) {
  std::size_t count = 0;
  for (text::RuneAt r : text::Runes(s)) {
    // Cutting at the offset where rune n starts keeps multi-byte characters whole: for "aéb" and n
    // = 2 the cut falls at byte 3, giving "aé".
    if (count == n) return std::string(s.substr(0, r.offset));
    ++count;
  }
  return std::string(s);
}

milliseconds SlowerInterval(milliseconds interval) {
  // 5 s becomes 10 s, while 298 s stops at 300 s instead of reaching 303 s.
  return std::min<milliseconds>(interval + kSlowDownStep, kMaxInterval);
}

// What the poll loop needs once the code is on screen.
struct PollSetup {
  // The members are references and views, so everything they point at must outlive the polling;
  // LoginDevice holds it all until PollForToken returns.
  const tavrin::Context& ctx;
  std::string_view console;
  std::string_view deviceCode;
  const http::Client& client;
  const std::function<WallTime()>& now;
  const std::function<void(milliseconds)>& sleep;
  std::chrono::system_clock::time_point deadline;
  milliseconds interval;
};

// Polls until the console grants a token, refuses, or the window closes.
Result<gateway::TokenResponse> PollForToken(const PollSetup& s) {
  const Error expired("device sign-in expired; run tavrin login again");
  milliseconds interval = s.interval;
  int failures = 0;
  for (;;) {
    const auto current = s.now().At;
    if (!(current < s.deadline)) return Fail(expired);
    if (s.ctx.Done()) return Fail(ErrLoginCancelled);
    // The wait is cut to the time left, so with 3 s to go and a 5 s interval the last poll comes
    // after 3 s. The one-second floor below can carry that poll slightly past the deadline.
    auto wait = std::min(std::chrono::duration_cast<milliseconds>(s.deadline - current), interval);
    s.sleep(std::max(wait, kMinWait));
    // The sleep returns early when the context ends, so this stops a cancelled sign-in from
    // sending one more request.
    if (s.ctx.Done()) return Fail(ErrLoginCancelled);

    auto tok = gateway::PollToken(s.ctx.WithTimeout(kRequestTimeout), s.console, s.deviceCode, s.client);
    if (tok) return tok;
    const Error& err = tok.error();
    // Cancelling also makes the request fail, so the context is checked before the error is read;
    // otherwise a cancel would count as a gateway failure.
    if (s.ctx.Done()) return Fail(ErrLoginCancelled);
    if (err.is(gateway::ErrRedirected)) return Fail(err);

    // Stays true for errors of neither type below, such as a broken connection, and for plain 5xx
    // answers. These are retried until the limit.
    bool countFailure = true;
    if (const auto* pe = err.as<gateway::PollError>()) {
      // The console answered in OAuth terms, so each branch that keeps polling sets the counter
      // itself and the shared increment is skipped.
      countFailure = false;
      const std::string& code = pe->Code;
      if (code == "authorization_pending" || code == "temporarily_unavailable") {
        failures = 0;
      } else if (code == "slow_down") {
        failures = 0;
        // The longer interval holds for the rest of this sign-in; later pending answers do not
        // shorten it again.
        interval = SlowerInterval(interval);
      } else if (code == "access_denied") {
        return Fail(Error("sign-in was denied"));
      } else if (code == "expired_token") {
        return Fail(expired);
      } else if (code == "invalid_grant") {
        return Fail(Error("device sign-in was completed elsewhere or consumed; run tavrin login again"));
      } else if (pe->StatusCode < 500) {
        return Fail(Errorf("device sign-in failed: the console returned status %d with device-flow error %q; %s",
                           pe->StatusCode, code, kConsoleHint));
      } else {
        // A server error that still speaks OAuth starts a new run of failures.
        failures = 1;
      }
    } else if (const auto* se = err.as<gateway::DeviceStatusError>()) {
      // Throttling shows that the console is reachable, so it slows the polling and clears the
      // failure run instead of adding to it.
      if (se->StatusCode == 429) {
        countFailure = false;
        failures = 0;
        interval = SlowerInterval(interval);
      } else if (se->StatusCode < 500) {
        return Fail(Errorf("device sign-in failed: the console returned status %d; %s", se->StatusCode,
                           kConsoleHint));
      }
    }
    // Seven failures followed by a pending answer start again from zero; eight in a row end the
    // sign-in.
    if (countFailure && ++failures >= kMaxConsecutiveFailures)
      return Fail(Errorf("device sign-in stopped after %d consecutive gateway failures; check your network "
                         "and run tavrin login again",
                         kMaxConsecutiveFailures));
  }
}

// The console of this sign-in: TAVRIN_CONSOLE_URL as given, or the one
// derived from the gateway.
Result<std::string> SignInConsole(const EnvMap* env, std::string_view baseURL) {
  const std::string fromEnv = LookupEnv(env, "TAVRIN_CONSOLE_URL");
  // A variable that is set but invalid is an error, not a reason to fall back: the user would
  // otherwise sign in at a console other than the one they named.
  if (!fromEnv.empty()) {
    if (credentials::IsConsoleOrigin(fromEnv)) return fromEnv;
    std::string msg =
        "refusing device sign-in: TAVRIN_CONSOLE_URL is not a valid console origin (expected https, or http "
        "on a loopback host, with no path/query/userinfo)";
    if (auto summary = OriginSummary(fromEnv)) msg += "; got " + *summary;
    return Fail(Error(std::move(msg)));
  }
  std::string derived = credentials::ConsoleOriginFromGateway(baseURL);
  if (derived.empty()) return Fail(Error("cannot determine the TavrinHQ console for device sign-in"));
  if (!credentials::IsConsoleOrigin(derived)) return Fail(ConsoleNotHTTPSError(derived));
  return derived;
}

}  // namespace

// Returns an empty string when nothing is wrong. The answers describe the problem without quoting
// the URL, which may hold a password.
std::string GatewayURLProblem(std::string_view text) {
  auto u = url::Parse(text);
  if (!u) return "it could not be parsed";
  if (u->Scheme.empty() || u->Host.empty()) return "it is not an absolute URL (a scheme and host are required)";
  if (u->User) return "it carries account credentials";
  return {};
}

std::optional<std::string> OriginSummary(std::string_view text) {
  auto u = url::Parse(text);
  if (!u || u->Scheme.empty() || u->Host.empty()) return std::nullopt;
  // Rebuilding from scheme and host leaves path, query and user information out of the messages
  // that quote this.
  return gateway::SanitizeTextCapped(u->Scheme + "://" + u->Host, kDisplayCap);
}

Error ConsoleNotHTTPSError(std::string_view console) {
  if (auto summary = OriginSummary(console))
    return Errorf("refusing device sign-in: the console %s is not https (only a loopback http console is "
                  "allowed); set TAVRIN_BASE_URL to a secure gateway",
                  *summary);
  return Error(
      "refusing device sign-in: the derived console address is not https (only a loopback http console is "
      "allowed); set TAVRIN_BASE_URL to a secure gateway");
}

std::string VerificationFallbackNote(std::string_view console) {
  return Format(
      "note: the server-supplied verification link could not be validated; open %s/device yourself and enter "
      "your code.\n",
      gateway::SanitizeTextCapped(console, kDisplayCap));
}

std::string DeviceLabel(const std::function<Result<std::string>()>& hostname) {
  constexpr std::string_view fallback = "tavrin on this device";
  if (!hostname) return std::string(fallback);
  auto name = hostname();
  if (!name) return std::string(fallback);
  // Cleaning comes before trimming, since it may leave blanks at the ends. The trimmed view points
  // into clean, which therefore has to stay a named local.
  const std::string clean = gateway::SanitizeText(*name);
  const std::string_view trimmed = text::TrimSpace(clean);
  if (trimmed.empty()) return std::string(fallback);
  return "tavrin on " + FirstRunes(trimmed, kMaxLabelHost);
}

// Runs in a fixed order: check the gateway address, the credentials file and the console, request
// a code, show it, poll, save, and only then revoke the replaced session. Failures up to the save
// return before anything is stored.
Result<void> LoginDevice(CommandEnv& env, const Context& ctx) {
  const std::string baseURL = ResolveBaseURL(env.vars);
  const http::Client& client = env.http;

  if (std::string problem = GatewayURLProblem(baseURL); !problem.empty())
    return Fail(Errorf("refusing device sign-in: the gateway URL is not valid: %s; it must be https, or http on "
                       "a loopback host",
                       problem));
  auto gwOrigin = credentials::CanonicalOrigin(baseURL);
  if (!gwOrigin)
    return Fail(Error("refusing device sign-in: the gateway URL is not valid; it must be https, or http on a "
                      "loopback host"));
  if (!credentials::SecureOrLoopback(gwOrigin->Scheme, gwOrigin->Host))
    return Fail(Errorf("refusing device sign-in: the gateway %s is not https (only a loopback http gateway is "
                       "allowed)",
                       gateway::SanitizeTextCapped(gwOrigin->String(), kDisplayCap)));

  std::ostream& out = env.out;
  std::ostream& errw = env.err;
  const std::function<WallTime()>& now = env.now;
  const std::function<void(milliseconds)> sleep = [&env, &ctx](milliseconds d) { env.sleep(ctx, d); };
  const std::chrono::milliseconds revokeTimeout = env.timeouts.revoke;

  // A credentials file that must not be replaced stops the sign-in before
  // the user is sent to the browser.
  auto found = env.credentials.LoadForReplace();
  if (!found) return Fail(found.error());
  // Noted now because the save below replaces the stored credential.
  const bool hadAPIKey = found->creds.Kind() == credentials::CredKind::kKey;

  auto console = SignInConsole(&env.vars, baseURL);
  if (!console) return Fail(console.error());

  const std::string label = DeviceLabel(env.hostname);
  auto auth = gateway::RequestDevice(ctx.WithTimeout(kRequestTimeout), *console, label, client);
  if (!auth) {
    if (ctx.Done()) return Fail(ErrLoginCancelled);
    return Fail(auth.error());
  }

  std::string link = auth->VerificationURIComplete;
  // The complete link is preferred, with the plain one as second choice. Either must belong to
  // this console, or it is neither printed nor opened.
  if (!credentials::IsVerificationLinkFor(link, *console)) link = auth->VerificationURI;
  if (credentials::IsVerificationLinkFor(link, *console)) {
    out << Format("Open this URL to finish signing in:\n%s\n\n", link);
    // Flushed before the browser starts, because openBrowser may wait on the opener and the user
    // should already see the link.
    out.flush();
    if (ShouldOpenBrowser(env.vars)) {
      if (auto opened = env.openBrowser(link); !opened)
        errw << Format("note: could not open a browser; use the link above (%v)\n", opened.error());
    }
  } else {
    errw << VerificationFallbackNote(*console);
  }
  errw.flush();
  out << Format("Your code: %s\n", auth->UserCode);
  out.flush();

  // The server's values are bounded: an ExpiresIn of 600 is kept, 7200 becomes 1800, and 0 or less
  // gives 900. Likewise an Interval of 0 gives 5 and 1000 becomes 300.
  const seconds window =
      auth->ExpiresIn > 0 ? seconds(std::min<std::int64_t>(auth->ExpiresIn, kMaxWindow.count())) : kDefaultWindow;
  const seconds interval =
      auth->Interval < 1 ? kDefaultInterval : seconds(std::min<std::int64_t>(auth->Interval, kMaxInterval.count()));
  // The window is counted from this moment, after any wait for the browser, not from when the code
  // was issued.
  const PollSetup setup{ctx,   *console, auth->DeviceCode, client, now, sleep, now().At + window,
                        interval};
  auto tok = PollForToken(setup);
  if (!tok) return Fail(tok.error());

  if (hadAPIKey) {
    out << Format("replacing the stored API key with a device session (%s)\n",
                  "create an API key in the console (Keys page), then run: tavrin login --key <your-key>");
    out.flush();
  }
  auto previous = SaveDeviceSession(env.credentials, baseURL, *console, label, now(), *tok, env.vars, errw);
  if (!previous) {
    // The token carried by this error was not stored, so it is revoked at the console of this
    // sign-in. The outcome is ignored because the save error is the one to report.
    if (const auto* mismatch = previous.error().as<TokenOriginMismatchError>())
      (void)RevokeStoredSession(mismatch->token, *console, client, revokeTimeout);
    return Fail(previous.error());
  }
  // Revoked only after the new session is saved, so a failed save does not cost the user the old
  // one. The request goes to the old session's own console, and a failure here is only a note: the
  // sign-in still succeeds.
  if (!previous->Token.empty() &&
      !RevokeStoredSession(previous->Token, previous->Console, client, revokeTimeout)) {
    errw << Format("%s\n", notConfirmedRevokedNote);
    errw.flush();
  }
  return {};
}

}  // namespace tavrin::app
