// The development gateway's server state and routes: gateway endpoints
// under /v1, the console's device sign-in under /api/ide-auth, and the
// verification page at /device, all on one origin.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include <httplib.h>

#include "documents.hpp"

namespace tavrin::devgateway {

// The client id the console issues device codes to.
inline constexpr std::string_view kClientID = "tavrinhq-cli";
// The grant type of a device-code token poll (RFC 8628).
inline constexpr std::string_view kDeviceGrantType = "urn:ietf:params:oauth:grant-type:device_code";

struct Config {
  UsageView usage = UsageView::Member;
  // Approve every device code as soon as it is issued, for scripts.
  bool auto_approve = false;
  // Poll interval announced with a device code, in seconds (at least 1).
  int interval_seconds = 5;
  // Lifetime of a device code, in seconds.
  int device_expires_seconds = 900;
  // A session dies after this long unused, and after the absolute limit
  // whatever its use.
  std::chrono::seconds session_idle = std::chrono::hours(24 * 14);
  std::chrono::seconds session_absolute = std::chrono::hours(24 * 90);
  // "http://127.0.0.1:PORT": the origin the verification links and the
  // sessions' api_base_url are built from.
  std::string origin;
  // The clock; tests move it forward instead of sleeping. Empty = system.
  std::function<WallTime()> now;
  // Request log, one line per request; null means no log.
  std::ostream* log = nullptr;
};

// All in-memory state, guarded by one mutex, and the handlers that use it.
// The object must outlive the server it is mounted on.
class Gateway {
 public:
  explicit Gateway(Config config);

  // Registers every route, the JSON error pages and the request log.
  void Mount(httplib::Server& server);

  // Number of live sessions; lets tests see a revocation take effect.
  std::size_t SessionCount() const;

 private:
  enum class GrantState { Pending, Approved, Denied };
  struct DeviceGrant {
    std::string user_code;
    std::string label;
    WallTime expires;
    std::chrono::seconds interval;
    std::optional<WallTime> last_poll;
    GrantState state = GrantState::Pending;
  };
  struct Session {
    SessionFacts facts;
    WallTime last_used;
  };

  WallTime now() const;
  // The session facts or API key behind a request's bearer credential;
  // nothing when the credential is missing, malformed, unknown or expired.
  std::optional<std::optional<SessionFacts>> authenticate(const httplib::Request& req);
  httplib::Server::Handler authed(
      std::function<void(const httplib::Request&, httplib::Response&, const SessionFacts*)> fn);

  void deviceRequest(const httplib::Request& req, httplib::Response& res);
  void tokenPoll(const httplib::Request& req, httplib::Response& res);
  void revoke(const httplib::Request& req, httplib::Response& res);
  void devicePage(const httplib::Request& req, httplib::Response& res);
  void deviceDecision(const httplib::Request& req, httplib::Response& res);
  // The device code of the pending-or-decided grant whose user code matches
  // `user_code` (ignoring case, spaces and dashes); caller holds the lock.
  std::optional<std::string> findByUserCode(std::string_view user_code) const;
  void logRequest(const httplib::Request& req, const httplib::Response& res);

  Config config_;
  mutable std::mutex mu_;
  std::map<std::string, DeviceGrant> grants_;   // by device code
  std::map<std::string, Session> sessions_;     // by access token
  std::mutex log_mu_;
};

}  // namespace tavrin::devgateway
