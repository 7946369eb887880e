// The gateway in effect, session revocation and the keeping of a damaged
// credentials file, shared by login, logout and the device sign-in.
#include "app/signin.hpp"

#include "base/format.hpp"
#include "base/fs.hpp"
#include "credentials/constants.hpp"
#include "credentials/credentials.hpp"
#include "gateway/device.hpp"

namespace tavrin::app {

const Error ErrLoginCancelled("login cancelled");

std::string ResolveBaseURL(const EnvMap& env) {
  std::string v = LookupEnv(&env, "TAVRIN_BASE_URL");
  if (!v.empty()) return v;
  return std::string(credentials::DefaultGatewayBaseURL);
}

http::Client ClientWithTimeout(const http::Client& client, std::chrono::milliseconds timeout) {
  http::Client copy = client;
  if (copy.timeout <= std::chrono::milliseconds::zero()) copy.timeout = timeout;
  return copy;
}

bool RevokeStoredSession(std::string_view token, std::string_view consoleOrigin,
                         const http::Client& client, std::chrono::milliseconds timeout) {
  if (token.empty()) return true;
  if (timeout <= std::chrono::milliseconds::zero()) timeout = std::chrono::seconds(10);
  const Context ctx = Context().WithTimeout(timeout);
  if (consoleOrigin.empty()) return false;
  // The reason is dropped on purpose: every caller prints its own note.
  return gateway::RevokeSession(ctx, consoleOrigin, token, ClientWithTimeout(client, timeout)).has_value();
}

Result<void> KeepDamagedCredentials(const credentials::Store& store, const credentials::Found& found,
                                    std::chrono::system_clock::time_point at, std::ostream& errw) {
  if (!found.damaged) return {};
  auto kept = store.KeepDamaged(*found.damaged, at);
  if (!kept) return Fail(kept.error());
  errw << Format("note: the damaged credentials file was kept as %s\n", fs::DisplayPath(*kept));
  errw.flush();
  return {};
}

}  // namespace tavrin::app
