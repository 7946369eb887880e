/*
 * Sends the sign-in and revocation requests to the console and turns each answer into a record or
 * an error. RequestDevice and PollToken build a form for PostDeviceForm, which sends it, sorts the
 * answer by status and gives a 200 body to a decoder that fills the caller's local record through
 * Fields. Answers that are neither a 200 nor a redirect go through DeviceAnswerError, whose
 * payloads tell an OAuth refusal from a plain failure. A login calls RequestDevice first, since
 * PollToken needs its device code. RevokeSession sends no form and carries the token in a header.
 */
#include "gateway/device.hpp"

#include <charconv>
#include <optional>

#include "base/format.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "gateway/client.hpp"
#include "gateway/redact.hpp"

namespace tavrin::gateway {
namespace {

constexpr std::string_view kDevicePath = "/api/ide-auth/device";
constexpr std::string_view kTokenPath = "/api/ide-auth/token";
constexpr std::string_view kRevokePath = "/api/ide-auth/revoke";

// Typed reading of a decoded object into a record, strict the way a struct
// decoder is: a member of the wrong type is an error, null or a missing
// member leaves the field as it was.
class Fields {
 public:
  explicit Fields(const json::Object* obj) : obj_(obj) {}

  Result<void> string(std::string_view key, std::string& out) const {
    const json::Value* v = member(key);
    if (v == nullptr) return {};
    if (auto s = v->asString()) {
      out = std::move(*s);
      return {};
    }
    return Fail(mismatch(*v, key, "string"));
  }

  Result<void> integer(std::string_view key, std::int64_t& out) const {
    const json::Value* v = member(key);
    if (v == nullptr) return {};
    if (auto lit = v->numberLiteral()) {
      const char* end = lit->data() + lit->size();
      auto [ptr, ec] = std::from_chars(lit->data(), end, out);
      // The whole literal must be consumed, so 600 is read, while 1.5 and 1e3 stop at the point or
      // the "e" and fail. A number too large for 64 bits fails through `ec`.
      if (ec == std::errc() && ptr == end) return {};
      return Fail(Errorf("cannot decode number %s into field %s of type integer", *lit, key));
    }
    return Fail(mismatch(*v, key, "integer"));
  }

 private:
  const json::Value* member(std::string_view key) const {
    if (obj_ == nullptr) return nullptr;
    auto it = obj_->find(key);
    if (it == obj_->end() || it->second.isNull()) return nullptr;
    return &it->second;
  }

  static Error mismatch(const json::Value& v, std::string_view key, std::string_view want) {
    return Errorf("cannot decode %s into field %s of type %s", json::TypeName(v.type()), key, want);
  }

  const json::Object* obj_;
};

// The body as one JSON object (null reads as an empty one).
Result<json::Object> DecodeObject(std::string_view body) { return json::ParseObject(body); }

Result<void> DecodeDeviceAuth(std::string_view body, DeviceAuth& out) {
  auto obj = DecodeObject(body);
  if (!obj) return Fail(obj.error());
  const Fields f(&*obj);
  // The braced list runs all six reads, left to right, before the loop looks at any result. Fields
  // after a failed one may therefore be filled, and the error returned is the first in list order:
  // with both user_code and interval of the wrong type, it names user_code.
  for (auto r : {f.string("device_code", out.DeviceCode), f.string("user_code", out.UserCode),
                 f.string("verification_uri", out.VerificationURI),
                 f.string("verification_uri_complete", out.VerificationURIComplete),
                 f.integer("expires_in", out.ExpiresIn), f.integer("interval", out.Interval)})
    if (!r) return r;
  return {};
}

Result<void> DecodeTokenResponse(std::string_view body, TokenResponse& out) {
  auto obj = DecodeObject(body);
  if (!obj) return Fail(obj.error());
  const Fields f(&*obj);
  for (auto r : {f.string("access_token", out.AccessToken), f.string("token_type", out.TokenType),
                 f.integer("expires_in", out.ExpiresIn), f.string("scope", out.Scope),
                 f.string("session_id", out.SessionID), f.string("api_base_url", out.APIBaseURL)})
    if (!r) return r;
  return {};
}

struct OAuthErrorBody {
  std::string error;
  std::string description;
};

std::optional<OAuthErrorBody> DecodeOAuthError(std::string_view body) {
  auto obj = DecodeObject(body);
  if (!obj) return std::nullopt;
  OAuthErrorBody out;
  const Fields f(&*obj);
  if (!f.string("error", out.error) || !f.string("error_description", out.description))
    return std::nullopt;
  return out;
}

Error DeviceAnswerError(int status, std::string_view body) {
  body = body.substr(0, MaxErrorBody);
  // A body that is no JSON object, has a member of the wrong type or lacks a non-empty "error"
  // falls through to the status error below. {"error":"slow_down"} becomes a PollError,
  // {"message":"busy"} a DeviceStatusError with the body as its snippet.
  if (auto oauth = DecodeOAuthError(body); oauth && !oauth->error.empty()) {
    PollError pe{CleanServerText(oauth->error, "", ErrorCodeCap),
                 CleanServerText(oauth->description, "", DescriptionCap), status};
    // The text is built first, because the next line moves the record away.
    std::string msg = pe.Text();
    return Error::WithPayload(std::move(msg), std::move(pe));
  }
  DeviceStatusError se{status, CleanServerText(text::TrimSpace(body), "", DescriptionCap)};
  std::string msg = se.Text();
  return Error::WithPayload(std::move(msg), std::move(se));
}

}  // namespace

std::string PollError::Text() const {
  if (Description.empty()) return Format("device authorization: %s", Code);
  return Format("device authorization: %s (%s)", Code, Description);
}

std::string DeviceStatusError::Text() const {
  if (Snippet.empty()) return Format("device endpoint: status %d", StatusCode);
  return Format("device endpoint: status %d: %s", StatusCode, Snippet);
}

Result<void> PostDeviceForm(const Context& ctx, std::string_view consoleBase,
                            std::string_view path, const FormFields& form,
                            const http::Client& client,
                            const std::function<Result<void>(std::string_view body)>& decode) {
  url::Values values;
  for (const auto& [k, v] : form) values[k].push_back(v);
  http::Request req;
  req.method = "POST";
  req.url = RequestURL(consoleBase, path);
  req.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  req.body = url::Encode(values);
  req.maxBody = MaxSuccessBody;
  req.maxErrorBody = MaxErrorBody;

  auto resp = Send(ctx, req, client);
  if (!resp) return Fail(resp.error());
  // This test must precede the next one: a 3xx is also not 200 and would otherwise be reported as
  // a DeviceStatusError, which callers looking for ErrRedirected would miss.
  if (IsRedirect(resp->status)) return Fail(ErrRedirected);
  if (resp->status != 200) return Fail(DeviceAnswerError(resp->status, resp->body));
  // The decoder's message can quote what the server sent, such as a number literal from
  // Fields::integer, so it is cleaned and capped like other server text. No secret is known here,
  // hence the empty one.
  if (auto r = decode(resp->body); !r) return Fail(Errorf("parse device response: %w", DecodeError(r.error(), "")));
  return {};
}

Result<DeviceAuth> RequestDevice(const Context& ctx, std::string_view consoleBase,
                                 std::string_view deviceLabel, const http::Client& client) {
  DeviceAuth auth;
  const FormFields form = {{"client_id", std::string(DeviceClientID)},
                           {"device_label", std::string(deviceLabel)}};
  // The decoder writes into `auth` by reference and runs before PostDeviceForm returns, so the
  // record outlives it. When decoding fails, the partly filled record is dropped.
  auto posted = PostDeviceForm(ctx, consoleBase, kDevicePath, form, client,
                               [&](std::string_view body) { return DecodeDeviceAuth(body, auth); });
  if (!posted) return Fail(posted.error());
  if (auth.DeviceCode.empty() || auth.UserCode.empty())
    return Fail(Error("device response is missing device_code or user_code"));
  if (!ValidUserCode(auth.UserCode))
    return Fail(Error(
        "device response carries an unusable user_code (must be 1-64 bytes of printable text)"));
  return auth;
}

Result<TokenResponse> PollToken(const Context& ctx, std::string_view consoleBase,
                                std::string_view deviceCode, const http::Client& client) {
  TokenResponse tok;
  const FormFields form = {{"client_id", std::string(DeviceClientID)},
                           {"device_code", std::string(deviceCode)},
                           {"grant_type", std::string(DeviceGrantType)}};
  auto posted = PostDeviceForm(ctx, consoleBase, kTokenPath, form, client,
                               [&](std::string_view body) { return DecodeTokenResponse(body, tok); });
  // The error is passed on as it came, so its PollError payload survives. The polling loop needs
  // that code to tell "authorization_pending", which means ask again, from a final refusal.
  if (!posted) return Fail(posted.error());
  return tok;
}

Result<void> RevokeSession(const Context& ctx, std::string_view consoleBase,
                           std::string_view token, const http::Client& client) {
  http::Request req;
  req.method = "POST";
  req.url = RequestURL(consoleBase, kRevokePath);
  req.headers.push_back(BearerHeader(token));
  req.maxBody = 0;  // only the status matters
  req.maxErrorBody = 0;

  auto resp = Send(ctx, req, client);
  // Unlike the form requests, this one carries a bearer token, so the token is taken out of any
  // transport error text before it leaves.
  if (!resp) return Fail(RedactKey(resp.error(), token));
  if (IsRedirect(resp->status)) return Fail(ErrRedirected);
  if (resp->status != 200) return Fail(Errorf("revoke failed: status %d", resp->status));
  return {};
}

bool ValidUserCode(std::string_view code) {
  if (code.empty() || code.size() > 64) return false;
  if (!text::ValidUTF8(code)) return false;
  if (SanitizeText(code) != code) return false;
  if (code.find_first_of(" \t\r\n") != std::string_view::npos) return false;
  // The search above refuses four ASCII characters anywhere; this catches other white space at
  // either end. "ABCD-EFGH" passes, "ABCD EFGH" has already failed.
  return text::TrimSpace(code) == code;
}

}  // namespace tavrin::gateway
