// The read-only documents the gateway serves: the profile (/v1/me), the
// model catalog (/v1/models) and the spending document (/v1/usage).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavrin::devgateway {

using WallTime = std::chrono::system_clock::time_point;

// Which spending view /v1/usage shows: an organisation on credits with a
// member allowance, or a bring-your-own-key organisation with budgets.
enum class UsageView { Member, Byok };

// "member" or "byok"; nothing for any other text.
std::optional<UsageView> ParseUsageView(std::string_view text);

// The facts of a device session that the profile reports.
struct SessionFacts {
  std::string session_id;
  std::string client_id;
  std::string device_label;
  WallTime idle_expires_at;
  WallTime absolute_expires_at;
};

// `t` as RFC 3339 text in UTC with seconds and the zone "Z".
std::string Rfc3339UTC(WallTime t);

// The profile of the demo account. `session` is null for an API key.
nlohmann::json ProfileDocument(const SessionFacts* session);

// The model catalog: the gateway's own models first, then models that are
// chat-capable through their endpoints or through either capability shape
// (a list of names or an object of name to boolean), and non-chat models
// in both shapes, so a client's filtering is exercised.
nlohmann::json ModelCatalog();

// The spending document of `view`, with reset and expiry dates placed
// relative to `now` so they always lie in the future.
nlohmann::json UsageDocument(UsageView view, WallTime now);

}  // namespace tavrin::devgateway
