// Accepting the console's token answer and storing it as the device session.
#include <algorithm>
#include <chrono>
#include <memory>

#include "app/deviceflow.hpp"
#include "app/signin.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "credentials/constants.hpp"
#include "credentials/credentials.hpp"
#include "credentials/origin.hpp"
#include "gateway/redact.hpp"

namespace tavrin::app {

namespace {

// Both bounds are inclusive and count only the bytes after the prefix: a body of 32 or 128 bytes
// passes, one of 31 or 129 is refused.
constexpr std::size_t kMinTokenBody = 32;
constexpr std::size_t kMaxTokenBody = 128;

Error UnusableAPIBase() { return Error("the device server returned an unusable api_base_url; sign-in failed"); }

}  // namespace

std::string TokenOriginMismatchError::Text() const {
  return Format(
      "the device server's api_base_url %s does not match the login gateway %s; refusing to store "
      "the session",
      gateway::SanitizeTextCapped(apiOrigin, 128), gateway::SanitizeTextCapped(loginOrigin, 128));
}

bool ValidSessionToken(std::string_view token) {
  const std::string_view prefix = credentials::SessionTokenPrefix;
  // substr clamps its count to what is there, so a token shorter than the prefix compares unequal
  // instead of throwing. Once this test passes, the substr below starts within range.
  if (token.substr(0, prefix.size()) != prefix) return false;
  const std::string_view body = token.substr(prefix.size());
  if (body.size() < kMinTokenBody || body.size() > kMaxTokenBody) return false;
  for (char c : body)
    if (!gateway::IsTokenChar(c)) return false;
  return true;
}

std::string GatewayPath(std::string_view gatewayBaseURL) {
  auto u = url::Parse(credentials::NormalizeBaseURL(gatewayBaseURL));
  if (!u) return {};
  return u->Path;
}

Result<std::string> StoredGatewayBase(std::string_view gatewayBaseURL, std::string_view apiBaseURL) {
  const std::string_view api = text::TrimSpace(apiBaseURL);
  if (api.empty()) {
    if (auto gw = credentials::CanonicalOrigin(gatewayBaseURL)) return gw->String();
    // Without a canonical origin the ending is cut as plain text: "host//v1/" loses its last
    // slash, then "/v1", and the second loop turns the remaining "host/" into "host".
    std::string s(gatewayBaseURL);
    while (!s.empty() && s.back() == '/') s.pop_back();
    if (s.size() >= 3 && s.compare(s.size() - 3, 3, "/v1") == 0) s.resize(s.size() - 3);
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
  }
  auto apiOrigin = credentials::CanonicalOrigin(api);
  // The server's address is judged before the gateway's, so an unusable api_base_url is reported
  // as such even when the gateway has no origin either.
  if (!apiOrigin || !credentials::SecureOrLoopback(apiOrigin->Scheme, apiOrigin->Host)) return Fail(UnusableAPIBase());
  auto gwOrigin = credentials::CanonicalOrigin(gatewayBaseURL);
  if (!gwOrigin) return Fail(Error("cannot determine the login gateway origin; sign-in failed"));
  if (apiOrigin->Scheme == gwOrigin->Scheme && apiOrigin->Port == gwOrigin->Port &&
      credentials::SameOrLoopbackHosts(apiOrigin->Host, gwOrigin->Host))
    return gwOrigin->String();
  TokenOriginMismatchError mismatch{"", gwOrigin->String(), apiOrigin->String()};
  // The text is built before `mismatch` is moved into the error, while its origins can still be
  // read.
  std::string msg = mismatch.Text();
  return Fail(Error::WithPayload(std::move(msg), std::move(mismatch)));
}

Result<PreviousSession> SaveDeviceSession(const credentials::Store& store, std::string_view gatewayBaseURL,
                                          std::string_view consoleOrigin, std::string_view deviceLabel,
                                          const WallTime& signInTime, const gateway::TokenResponse& tok,
                                          const EnvMap& vars, std::ostream& notes) {
  if (tok.AccessToken.empty())
    return Fail(Error("the device server returned an empty access_token; sign-in failed"));
  if (!ValidSessionToken(tok.AccessToken))
    return Fail(Errorf("the device server returned a malformed access_token (expected a %s token of "
                       "32-128 characters); sign-in failed",
                       credentials::SessionTokenPrefix));
  // A missing token type is accepted, and the comparison ignores case, so "bearer" passes too.
  if (!tok.TokenType.empty() && !text::AsciiEqualFold(tok.TokenType, "Bearer"))
    return Fail(Errorf("the device server returned token_type %q; expected \"Bearer\"; sign-in failed",
                       tok.TokenType));

  // The new session is laid over the loaded credentials rather than fresh ones, which carries the
  // unknown keys along. `found` itself must outlive the move, because KeepDamagedCredentials takes
  // it below.
  auto found = store.LoadForReplace();
  if (!found) return Fail(found.error());
  credentials::Creds creds = std::move(found->creds);

  PreviousSession previous;
  // If the server hands out the stored token again, nothing was displaced: reporting it would make
  // the caller revoke the session just saved. The console is worked out here because BaseURL and
  // Session are overwritten further down.
  if (creds.Session && !creds.Session->Token.empty() && creds.Session->Token != tok.AccessToken) {
    previous.Token = creds.Session->Token;
    previous.Console = credentials::SessionConsole(creds.Session, creds.BaseURL, vars);
  }

  auto origin = StoredGatewayBase(gatewayBaseURL, tok.APIBaseURL);
  if (!origin) {
    if (const auto* m = origin.error().as<TokenOriginMismatchError>()) {
      // The payload is reached through a const pointer, so it is copied, given the token and
      // wrapped again. Text() formats only the origins, so the token stays out of the message.
      TokenOriginMismatchError withToken = *m;
      withToken.token = tok.AccessToken;
      std::string msg = withToken.Text();
      return Fail(Error::WithPayload(std::move(msg), std::move(withToken)));
    }
    return Fail(origin.error());
  }

  // Starting from an empty session keeps old fields from leaking in: with ExpiresIn at 0 or below,
  // IdleExpiresAt stays unset instead of keeping the previous session's time.
  std::optional<credentials::Session> session(std::in_place);
  session->Token = tok.AccessToken;
  session->ClientID = std::string(gateway::DeviceClientID);
  session->DeviceLabel = std::string(deviceLabel);
  session->ConsoleOrigin = std::string(consoleOrigin);
  if (tok.ExpiresIn > 0) {
    // Seconds, not the clock's own unit: a huge lifetime from the server
    // must not overflow; beyond year 9999 the text stays at its last second.
    session->IdleExpiresAt = FormatRFC3339After(signInTime, tok.ExpiresIn);
  }

  creds.BaseURL = *origin + GatewayPath(gatewayBaseURL) + "/v1";
  creds.Session = std::move(session);
  creds.APIKey.clear();
  creds.EnvBaseURLIgnored.reset();
  // This must come before Save, which replaces the file; if the damaged file cannot be kept, the
  // sign-in fails with nothing overwritten.
  if (auto kept = KeepDamagedCredentials(store, *found, signInTime.At, notes); !kept) return Fail(kept.error());
  if (auto saved = store.Save(creds); !saved) return Fail(saved.error());
  return previous;
}

}  // namespace tavrin::app
