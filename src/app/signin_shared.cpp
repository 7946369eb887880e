// Environment lookups, the gateway in effect and session revocation, shared
// by login, logout and the device sign-in.
#include "app/deviceflow.hpp"
#include "credentials/constants.hpp"
#include "gateway/device.hpp"

namespace tavrin::app {

const Error errLoginCancelled("login cancelled");

std::string envValue(const EnvMap* env, std::string_view name) { return LookupEnv(env, name); }

std::string resolveBaseURL(const EnvMap* env) {
  std::string v = envValue(env, "TAVRIN_BASE_URL");
  if (!v.empty()) return v;
  return std::string(credentials::DefaultGatewayBaseURL);
}

http::Client clientWithTimeout(const http::Client& client, std::chrono::milliseconds timeout) {
  http::Client copy = client;
  if (copy.timeout <= std::chrono::milliseconds::zero()) copy.timeout = timeout;
  return copy;
}

bool revokeStoredSession(std::string_view token, std::string_view consoleOrigin,
                         const http::Client* client, std::chrono::milliseconds timeout) {
  if (token.empty()) return true;
  if (timeout <= std::chrono::milliseconds::zero()) timeout = std::chrono::seconds(10);
  const Context ctx = Context().WithTimeout(timeout);
  if (consoleOrigin.empty()) return false;
  std::optional<http::Client> bounded;
  if (client != nullptr) bounded = clientWithTimeout(*client, timeout);
  // The reason is dropped on purpose: every caller prints its own note.
  return gateway::RevokeSession(ctx, consoleOrigin, token, bounded ? &*bounded : nullptr).has_value();
}

}  // namespace tavrin::app
