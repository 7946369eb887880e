/*
 * Serves the gateway's HTTP routes and runs the device sign-in behind them. A device gets a code
 * pair from deviceRequest, a person decides in the browser through devicePage and deviceDecision,
 * and tokenPoll turns an approved grant into a session token. The /v1 routes pass through authed,
 * which checks that token or an API key before the document and chat builders run. Grants and
 * sessions are shared by httplib's worker threads, so they are touched only while mu_ is held, and
 * replies are written after it is released. Expired entries are removed during later requests, not
 * by a timer.
 */
#include "gateway.hpp"

#include <algorithm>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "chat.hpp"
#include "secrets.hpp"
#include "wire.hpp"

namespace tavrin::devgateway {
namespace {

using nlohmann::json;
using std::chrono::seconds;

constexpr std::size_t kMaxRequestBody = 32u << 20;  // agent prompts carry whole files
constexpr std::size_t kMaxLabelBytes = 200;
// Polls are judged too early only when clearly so: a client that waits the
// interval after the previous answer must never be told to slow down.
constexpr auto kPollSlack = std::chrono::milliseconds(250);
// Added to a grant's interval each time it is polled too early. RFC 8628 has clients add the same
// five seconds on slow_down, so both sides stay in step.
constexpr auto kSlowDownStep = seconds(5);
constexpr auto kLongestInterval = seconds(300);

void SendJSON(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void SendReply(httplib::Response& res, ApiReply reply) {
  res.status = reply.status;
  if (!reply.stream) {
    res.set_content(reply.parts.empty() ? std::string() : reply.parts.front(), reply.content_type);
    return;
  }
  res.set_header("Cache-Control", "no-cache");
  // The provider runs after the handler has returned, when reply no longer exists, so the parts
  // move into a shared_ptr that the lambda owns. httplib stores the lambda in a std::function,
  // which also needs it to be copyable.
  auto parts = std::make_shared<std::vector<std::string>>(std::move(reply.parts));
  res.set_chunked_content_provider(reply.content_type, [parts](std::size_t, httplib::DataSink& sink) {
    for (const auto& part : *parts) {
      if (!sink.write(part.data(), part.size())) return false;
    }
    sink.done();
    return true;
  });
}

bool IsFormRequest(const httplib::Request& req) {
  std::string type = req.get_header_value("Content-Type");
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  // Matching only the start accepts parameters, as in "application/x-www-form-urlencoded;
  // charset=utf-8".
  return type.starts_with("application/x-www-form-urlencoded");
}

// The form fields of a device-endpoint request, or the 400 already sent.
std::optional<std::map<std::string, std::string>> ReadForm(const httplib::Request& req,
                                                           httplib::Response& res) {
  if (!IsFormRequest(req)) {
    SendJSON(res, 400, OAuthError("invalid_request", "expected an application/x-www-form-urlencoded body"));
    return std::nullopt;
  }
  auto form = ParseForm(req.body);
  if (!form) SendJSON(res, 400, OAuthError("invalid_request", "the form body is not valid form encoding"));
  return form;
}

std::string Field(const std::map<std::string, std::string>& form, const std::string& key) {
  auto it = form.find(key);
  return it == form.end() ? std::string() : it->second;
}

// Lets people type a code without its separators or capitals: "ab-cd 12" becomes "ABCD12".
// findByUserCode applies it to both sides of the comparison.
std::string NormalizeUserCode(std::string_view code) {
  std::string out;
  for (char c : code) {
    if (c == '-' || c == ' ') continue;
    out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return out;
}

// A label as the console keeps it: at most 200 bytes, cut on a character
// boundary so the page never shows half a character.
std::string ClampLabel(std::string label) {
  if (label.size() <= kMaxLabelBytes) return label;
  // label[cut] is the first byte to be dropped. If it is a UTF-8 continuation byte, the cut moves
  // back to the lead byte: a three-byte character at bytes 199 to 201 leaves a label of 199 bytes.
  std::size_t cut = kMaxLabelBytes;
  while (cut > 0 && (static_cast<unsigned char>(label[cut]) & 0xC0) == 0x80) --cut;
  label.resize(cut);
  return label;
}

// The title is escaped here but body_html goes in as it stands, so callers must pass outside text
// through HtmlEscape first.
void SendPage(httplib::Response& res, int status, std::string_view title, std::string_view body_html) {
  std::string page =
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>" + HtmlEscape(title) + " · TavrinHQ development console</title>"
      "<style>body{font-family:system-ui,sans-serif;margin:0;background:#f4f5f7;color:#1d2330}"
      "main{max-width:32rem;margin:4rem auto;background:#fff;padding:2rem 2.5rem;border-radius:12px;"
      "box-shadow:0 2px 12px rgba(0,0,0,.08)}h1{font-size:1.4rem;margin-top:0}"
      ".code{font:600 2rem ui-monospace,monospace;letter-spacing:.15em;text-align:center;"
      "padding:.75rem;background:#eef1f6;border-radius:8px}"
      "button{font-size:1rem;padding:.6rem 1.4rem;border-radius:8px;border:1px solid #c5cad3;"
      "background:#fff;cursor:pointer;margin-right:.5rem}button.primary{background:#2d5bff;"
      "color:#fff;border-color:#2d5bff}input{font:1.2rem ui-monospace,monospace;padding:.4rem;"
      "width:10rem;text-transform:uppercase}.muted{color:#667085;font-size:.9rem}</style>"
      "</head><body><main>" + std::string(body_html) +
      "<p class=\"muted\">TavrinHQ development gateway: a local stand-in, no account involved.</p>"
      "</main></body></html>\n";
  res.status = status;
  // The page carries an Approve button: keep it out of other sites' frames
  // and its form pointed at this origin only.
  res.set_header("Content-Security-Policy",
                 "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'");
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("Cache-Control", "no-store");
  res.set_content(page, "text/html; charset=utf-8");
}

// Submits with GET, so a typed code reaches devicePage through the same user_code query parameter
// as the complete verification link.
std::string CodeEntryForm(std::string_view notice) {
  std::string html = "<h1>Sign in a device</h1>";
  if (!notice.empty()) html += "<p id=\"notice\">" + HtmlEscape(notice) + "</p>";
  html +=
      "<form method=\"get\" action=\"/device\"><p><label>Code shown in your terminal<br>"
      "<input id=\"user-code-input\" name=\"user_code\" autocomplete=\"off\" autofocus></label></p>"
      "<p><button class=\"primary\" type=\"submit\">Continue</button></p></form>";
  return html;
}

}  // namespace

Gateway::Gateway(Config config) : config_(std::move(config)) {
  // An interval of 0 or less becomes 1 second. With zero, the early-poll test in tokenPoll would
  // compare against minus 250 ms and never slow a client down.
  config_.interval_seconds = std::max(1, config_.interval_seconds);
}

// A clock set in the config replaces the system one. authenticate, devicePage and deviceDecision
// call this with mu_ held, so that clock must not call back into a method that locks it.
WallTime Gateway::now() const {
  return config_.now ? config_.now() : std::chrono::system_clock::now();
}

// May count sessions that have expired but have not yet been removed by authenticate or tokenPoll.
std::size_t Gateway::SessionCount() const {
  std::lock_guard lock(mu_);
  return sessions_.size();
}

// The result has two layers: an empty outer optional means refused, an empty inner one means an
// accepted API key, and a filled inner one is a copy of the session's facts, still usable after
// the lock is gone.
std::optional<std::optional<SessionFacts>> Gateway::authenticate(const httplib::Request& req) {
  auto secret = BearerCredential(req.get_header_value("Authorization"));
  if (!secret) return std::nullopt;
  // A key is accepted by its form, with no lookup. The inner type is spelled out because
  // std::nullopt here would mean refused.
  if (IsWellFormedLiveKey(*secret)) return std::optional<SessionFacts>();
  if (!IsSessionTokenForm(*secret)) return std::nullopt;
  std::lock_guard lock(mu_);
  auto it = sessions_.find(*secret);
  if (it == sessions_.end()) return std::nullopt;
  const WallTime t = now();
  // Two limits end a session: a fixed one set at sign-in and one that slides with use. Reaching
  // either exact moment already counts as expired.
  if (t >= it->second.facts.absolute_expires_at || t >= it->second.last_used + config_.session_idle) {
    sessions_.erase(it);
    return std::nullopt;
  }
  it->second.last_used = t;
  // The reported idle expiry is capped by the absolute one: with one hour of idle time and an
  // absolute end at 12:30, a request at 12:00 reports 12:30 and not 13:00.
  it->second.facts.idle_expires_at =
      std::min(t + config_.session_idle, it->second.facts.absolute_expires_at);
  return std::optional<SessionFacts>(it->second.facts);
}

httplib::Server::Handler Gateway::authed(
    std::function<void(const httplib::Request&, httplib::Response&, const SessionFacts*)> fn) {
  // The handler keeps this, so the Gateway must outlive the server it is mounted on.
  return [this, fn = std::move(fn)](const httplib::Request& req, httplib::Response& res) {
    auto caller = authenticate(req);
    if (!caller) {
      res.set_header("WWW-Authenticate", "Bearer realm=\"tavrinhq\"");
      SendJSON(res, 401,
               GatewayError("authentication_error", "invalid_credential",
                            "missing or invalid credential: send Authorization: Bearer with a "
                            "tvk_live_ API key or a session token from the device sign-in"));
      return;
    }
    // The pointer refers into the local caller, so fn may use the session only during the call;
    // null tells it that an API key was used.
    fn(req, res, caller->has_value() ? &**caller : nullptr);
  };
}

void Gateway::Mount(httplib::Server& server) {
  server.set_payload_max_length(kMaxRequestBody);

  server.Get("/v1/me", authed([](const auto&, auto& res, const SessionFacts* session) {
    SendJSON(res, 200, ProfileDocument(session));
  }));
  server.Get("/v1/models", authed([](const auto&, auto& res, const SessionFacts*) {
    SendJSON(res, 200, ModelCatalog());
  }));
  server.Get("/v1/usage", authed([this](const auto&, auto& res, const SessionFacts*) {
    SendJSON(res, 200, UsageDocument(config_.usage, now()));
  }));
  server.Post("/v1/messages", authed([](const auto& req, auto& res, const SessionFacts*) {
    SendReply(res, AnthropicMessages(req.body));
  }));
  server.Post("/v1/messages/count_tokens", authed([](const auto& req, auto& res, const SessionFacts*) {
    SendReply(res, AnthropicCountTokens(req.body));
  }));
  server.Post("/v1/chat/completions", authed([](const auto& req, auto& res, const SessionFacts*) {
    SendReply(res, OpenAIChatCompletions(req.body));
  }));

  // These routes are not wrapped in authed: a device has no credential until tokenPoll gives it
  // one, and revoke looks up the token itself.
  server.Post("/api/ide-auth/device", [this](const auto& req, auto& res) { deviceRequest(req, res); });
  server.Post("/api/ide-auth/token", [this](const auto& req, auto& res) { tokenPoll(req, res); });
  server.Post("/api/ide-auth/revoke", [this](const auto& req, auto& res) { revoke(req, res); });
  server.Get("/device", [this](const auto& req, auto& res) { devicePage(req, res); });
  server.Post("/device", [this](const auto& req, auto& res) { deviceDecision(req, res); });
  server.Get("/", [](const auto&, auto& res) {
    SendPage(res, 200, "Development gateway",
             "<h1>TavrinHQ development gateway</h1><p>The gateway API lives under "
             "<code>/v1</code>; device sign-ins are confirmed at <a href=\"/device\">/device</a>.</p>");
  });

  // Unknown routes and oversized bodies get a JSON error in the gateway's
  // shape; answers that already carry a body keep it.
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request& req, httplib::Response& res) {
    // httplib calls this handler for statuses of 400 and above, including those set by the
    // handlers here, so without the check their OAuth errors and pages would be replaced.
    if (!res.body.empty() || res.is_chunked_content_provider_) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    if (res.status == 404) {
      SendJSON(res, 404, GatewayError("not_found_error", "not_found", "no route for " + req.method + " " + req.path));
    } else {
      SendJSON(res, res.status,
               GatewayError("invalid_request_error", "http_" + std::to_string(res.status),
                            "the request could not be handled (HTTP " + std::to_string(res.status) + ")"));
    }
    return httplib::Server::HandlerResponse::Handled;
  }));
  server.set_logger([this](const auto& req, const auto& res) { logRequest(req, res); });
}

void Gateway::deviceRequest(const httplib::Request& req, httplib::Response& res) {
  auto form = ReadForm(req, res);
  if (!form) return;
  if (Field(*form, "client_id") != kClientID) {
    SendJSON(res, 401, OAuthError("invalid_client", "unknown client_id"));
    return;
  }
  const WallTime t = now();
  const std::string device_code = RandomBase64URL(32);
  std::string user_code;
  {
    // Choosing a user code and storing its grant happen under one lock; otherwise two requests
    // could settle on the same code.
    std::lock_guard lock(mu_);
    // Abandoned grants may never be polled again, so they are cleared here; doing it before the
    // loop also frees their user codes.
    std::erase_if(grants_, [t](const auto& entry) { return t >= entry.second.expires; });
    do {
      user_code = NewUserCode();
    } while (findByUserCode(user_code));
    DeviceGrant grant;
    grant.user_code = user_code;
    grant.label = ClampLabel(Field(*form, "device_label"));
    grant.expires = t + seconds(config_.device_expires_seconds);
    grant.interval = seconds(config_.interval_seconds);
    // With auto_approve the grant starts out approved, and the first poll gets a token without a
    // browser step.
    grant.state = config_.auto_approve ? GrantState::Approved : GrantState::Pending;
    grants_.emplace(device_code, std::move(grant));
  }
  SendJSON(res, 200,
           {{"device_code", device_code},
            {"user_code", user_code},
            {"verification_uri", config_.origin + "/device"},
            {"verification_uri_complete", config_.origin + "/device?user_code=" + user_code},
            {"expires_in", config_.device_expires_seconds},
            {"interval", config_.interval_seconds}});
}

void Gateway::tokenPoll(const httplib::Request& req, httplib::Response& res) {
  auto form = ReadForm(req, res);
  if (!form) return;
  if (Field(*form, "grant_type") != kDeviceGrantType) {
    SendJSON(res, 400, OAuthError("unsupported_grant_type", "only the device_code grant is supported"));
    return;
  }
  if (Field(*form, "client_id") != kClientID) {
    SendJSON(res, 401, OAuthError("invalid_client", "unknown client_id"));
    return;
  }
  const std::string device_code = Field(*form, "device_code");
  if (device_code.empty()) {
    SendJSON(res, 400, OAuthError("invalid_request", "device_code is required"));
    return;
  }
  const WallTime t = now();
  std::unique_lock lock(mu_);
  auto it = grants_.find(device_code);
  if (it == grants_.end()) {
    lock.unlock();
    SendJSON(res, 400, OAuthError("invalid_grant", "unknown or already used device_code"));
    return;
  }
  // This reference dies with the erase calls below, so whatever is needed from the grant has to be
  // copied before them.
  DeviceGrant& grant = it->second;
  if (t >= grant.expires) {
    grants_.erase(it);
    lock.unlock();
    SendJSON(res, 400, OAuthError("expired_token", "the device code has expired"));
    return;
  }
  // With an interval of 5 s, a poll 4.8 s after the last one passes, while one after 4.7 s is
  // early and raises the interval to 10 s. The first poll has no predecessor and is never early.
  // The check comes before the state, so even an approved grant answers an early poll with
  // slow_down.
  const bool too_soon = grant.last_poll && t - *grant.last_poll < grant.interval - kPollSlack;
  grant.last_poll = t;
  if (too_soon) {
    grant.interval = std::min(grant.interval + kSlowDownStep, kLongestInterval);
    lock.unlock();
    SendJSON(res, 400, OAuthError("slow_down", "polling too often; wait longer between polls"));
    return;
  }
  if (grant.state == GrantState::Pending) {
    lock.unlock();
    SendJSON(res, 400, OAuthError("authorization_pending", ""));
    return;
  }
  if (grant.state == GrantState::Denied) {
    grants_.erase(it);
    lock.unlock();
    SendJSON(res, 400, OAuthError("access_denied", "the sign-in was denied in the browser"));
    return;
  }
  Session session;
  session.facts.session_id = "ses_" + RandomBase64URL(12);
  session.facts.client_id = std::string(kClientID);
  session.facts.device_label = grant.label;
  session.facts.absolute_expires_at = t + config_.session_absolute;
  session.facts.idle_expires_at = std::min(t + config_.session_idle, session.facts.absolute_expires_at);
  session.last_used = t;
  const std::string token = NewSessionToken();
  const std::string session_id = session.facts.session_id;
  // A device code is good for one token only.
  grants_.erase(it);
  // authenticate removes an expired session only when its token is presented, so abandoned ones
  // are swept here by the same two limits.
  std::erase_if(sessions_, [&](const auto& entry) {
    const Session& s = entry.second;
    return t >= s.facts.absolute_expires_at || t >= s.last_used + config_.session_idle;
  });
  sessions_.emplace(token, std::move(session));
  lock.unlock();
  res.set_header("Cache-Control", "no-store");
  // expires_in gives the idle window, which each authenticated request renews, and not the
  // absolute lifetime.
  SendJSON(res, 200,
           {{"access_token", token},
            {"token_type", "Bearer"},
            {"expires_in", config_.session_idle.count()},
            {"scope", "gateway"},
            {"session_id", session_id},
            {"api_base_url", config_.origin + "/v1"}});
}

void Gateway::revoke(const httplib::Request& req, httplib::Response& res) {
  auto secret = BearerCredential(req.get_header_value("Authorization"));
  bool revoked = false;
  if (secret) {
    std::lock_guard lock(mu_);
    // Only session tokens are in the map, so an API key gets 401, as does a second revoke of the
    // same token. A session past its limits but not yet swept still counts as revoked.
    revoked = sessions_.erase(*secret) > 0;
  }
  if (!revoked) {
    SendJSON(res, 401, OAuthError("invalid_token", "unknown or already revoked session"));
    return;
  }
  SendJSON(res, 200, {{"revoked", true}});
}

// Needs mu_ held by the caller. The map is keyed by device code, so this scans the grants and
// returns a copy of the matching key; checking expiry is left to the caller.
std::optional<std::string> Gateway::findByUserCode(std::string_view user_code) const {
  const std::string wanted = NormalizeUserCode(user_code);
  if (wanted.empty()) return std::nullopt;
  for (const auto& [device_code, grant] : grants_) {
    if (NormalizeUserCode(grant.user_code) == wanted) return device_code;
  }
  return std::nullopt;
}

void Gateway::devicePage(const httplib::Request& req, httplib::Response& res) {
  const std::string code = req.get_param_value("user_code");
  if (code.empty()) {
    SendPage(res, 200, "Sign in a device", CodeEntryForm(""));
    return;
  }
  // Filled under the lock and rendered after it. An empty user_code afterwards means no usable
  // grant, which is unambiguous because findByUserCode never matches an empty code.
  std::string user_code, label;
  GrantState state = GrantState::Pending;
  {
    std::lock_guard lock(mu_);
    auto device_code = findByUserCode(code);
    auto it = device_code ? grants_.find(*device_code) : grants_.end();
    if (it != grants_.end() && now() < it->second.expires) {
      user_code = it->second.user_code;
      label = it->second.label;
      state = it->second.state;
    }
  }
  if (user_code.empty()) {
    SendPage(res, 404, "Unknown code", CodeEntryForm("That code is unknown or has expired. Check your terminal and try again."));
    return;
  }
  std::string html = "<h1>Sign in a device</h1>";
  html += "<p>" + HtmlEscape(label.empty() ? std::string("A device") : label) +
          " asks to sign in to the TavrinHQ gateway.</p>";
  html += "<p class=\"code\" id=\"user-code\">" + HtmlEscape(user_code) + "</p>";
  if (state != GrantState::Pending) {
    html += std::string("<p id=\"result\">This sign-in was already ") +
            (state == GrantState::Approved ? "approved" : "denied") + ".</p>";
  } else {
    html +=
        "<p>Approve only if this matches the code in your terminal.</p>"
        "<form method=\"post\" action=\"/device\"><input type=\"hidden\" name=\"user_code\" value=\"" +
        HtmlEscape(user_code) +
        "\"><button id=\"approve\" class=\"primary\" type=\"submit\" name=\"action\" value=\"approve\">Approve</button>"
        "<button id=\"deny\" type=\"submit\" name=\"action\" value=\"deny\">Deny</button></form>";
  }
  SendPage(res, 200, "Sign in a device", html);
}

void Gateway::deviceDecision(const httplib::Request& req, httplib::Response& res) {
  // ReadForm would answer errors in JSON; here the reader is a person in a browser, who gets a
  // page with the entry form instead.
  auto form = IsFormRequest(req) ? ParseForm(req.body) : std::nullopt;
  if (!form) {
    SendPage(res, 400, "Bad request", CodeEntryForm("The form could not be read; please try again."));
    return;
  }
  const std::string action = Field(*form, "action");
  if (action != "approve" && action != "deny") {
    SendPage(res, 400, "Bad request", CodeEntryForm("Choose Approve or Deny."));
    return;
  }
  enum { Unknown, Done, Already } outcome = Unknown;
  {
    std::lock_guard lock(mu_);
    auto device_code = findByUserCode(Field(*form, "user_code"));
    auto it = device_code ? grants_.find(*device_code) : grants_.end();
    if (it != grants_.end() && now() < it->second.expires) {
      // Only a pending grant can be decided, and test and change share one lock, so of two tabs
      // deciding at once one succeeds and the other gets 409. The grant stays in the map for
      // tokenPoll to collect; a click after that gets 404.
      if (it->second.state == GrantState::Pending) {
        it->second.state = action == "approve" ? GrantState::Approved : GrantState::Denied;
        outcome = Done;
      } else {
        outcome = Already;
      }
    }
  }
  if (outcome == Unknown) {
    SendPage(res, 404, "Unknown code", CodeEntryForm("That code is unknown or has expired. Check your terminal and try again."));
  } else if (outcome == Already) {
    SendPage(res, 409, "Already decided", "<h1>Already decided</h1><p id=\"result\">This sign-in was already approved or denied.</p>");
  } else if (action == "approve") {
    SendPage(res, 200, "Approved", "<h1>Device approved</h1><p id=\"result\">Approved. You can close this tab and return to your terminal.</p>");
  } else {
    SendPage(res, 200, "Denied", "<h1>Sign-in denied</h1><p id=\"result\">Denied. The device was not signed in.</p>");
  }
}

void Gateway::logRequest(const httplib::Request& req, const httplib::Response& res) {
  if (config_.log == nullptr) return;
  std::string credential = "-";
  if (req.has_header("Authorization")) {
    const std::string header = req.get_header_value("Authorization");
    auto secret = BearerCredential(header);
    // A header that does not parse as a Bearer credential goes through RedactCredential whole, so
    // neither case prints the header directly.
    credential = RedactCredential(secret ? *secret : header);
    if (credential.empty()) credential = "-";
  }
  // The line is put together first and written in one go under its own mutex, so lines from
  // parallel requests do not mix and slow output does not hold up mu_.
  std::ostringstream line;
  line << req.method << ' ' << LogSafe(req.path) << ' ' << res.status << ' ' << credential << '\n';
  std::lock_guard lock(log_mu_);
  *config_.log << line.str() << std::flush;
}

}  // namespace tavrin::devgateway
