/*
 * Builds the gateway's read-only JSON answers from fixed demo values, adding just the facts of the
 * calling session and dates worked out from the time passed in. Nothing here reads the clock, so
 * the same inputs give the same document. Dates share one route: a WallTime is split into UTC
 * fields by UtcParts, adjusted where needed, and printed by StrftimeText.
 */
#include "documents.hpp"

#include <ctime>

namespace tavrin::devgateway {
namespace {

using nlohmann::json;

// gmtime_r fills the caller's struct, where gmtime would use a shared static one, so concurrent
// requests cannot overwrite each other's dates.
std::tm UtcParts(WallTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm parts{};
  gmtime_r(&secs, &parts);
  return parts;
}

std::string StrftimeText(const std::tm& parts, const char* fmt) {
  char buf[64];
  // strftime returns the length without the terminator, or 0 when the text does not fit in buf,
  // which gives an empty string.
  std::size_t n = std::strftime(buf, sizeof buf, fmt, &parts);
  return std::string(buf, n);
}

// Midnight UTC on the first day of the month after `now`'s.
std::string NextMonthStart(WallTime now) {
  std::tm parts = UtcParts(now);
  parts.tm_mday = 1;
  parts.tm_hour = parts.tm_min = parts.tm_sec = 0;
  // tm_mon counts from 0, so December (11) becomes 12 and has to roll over by hand: 17 December
  // 2025 gives 2026-01-01T00:00:00Z.
  parts.tm_mon += 1;
  if (parts.tm_mon == 12) {
    parts.tm_mon = 0;
    parts.tm_year += 1;
  }
  return StrftimeText(parts, "%Y-%m-%dT%H:%M:%SZ");
}

// Credits expire at 18:30 India time, twenty days out: the offset form the
// client has to show in the timestamp's own zone.
std::string CreditExpiry(WallTime now) {
  using namespace std::chrono;
  // Adding the offset makes the UTC fields read as India's local date; the format then fixes the
  // time of day. From 2025-03-10T20:00:00Z the shifted moment is 31 March 01:30, giving
  // 2025-03-31T18:30:00+05:30, where plain UTC would have said 30 March.
  WallTime india = now + days(20) + hours(5) + minutes(30);
  std::tm parts = UtcParts(india);
  return StrftimeText(parts, "%Y-%m-%dT18:30:00+05:30");
}

json Model(std::string_view id, json endpoints, json capabilities) {
  return {{"id", id},
          {"object", "model"},
          {"owned_by", "tavrinhq"},
          {"created", 1735689600},
          {"endpoints", std::move(endpoints)},
          {"capabilities", std::move(capabilities)}};
}

}  // namespace

std::optional<UsageView> ParseUsageView(std::string_view text) {
  if (text == "member") return UsageView::Member;
  if (text == "byok") return UsageView::Byok;
  return std::nullopt;
}

std::string Rfc3339UTC(WallTime t) {
  return StrftimeText(UtcParts(t), "%Y-%m-%dT%H:%M:%SZ");
}

json ProfileDocument(const SessionFacts* session) {
  json doc = {
      {"user", {{"id", "usr_devgateway"}, {"name", "Dev User"}, {"email", "dev@example.test"}}},
      {"organization", {{"id", "org_devgateway"}, {"name", "Devgateway Demo"}, {"plan", "team"}}},
  };
  if (session == nullptr) {
    doc["auth"] = {{"kind", "api_key"}};
  } else {
    doc["auth"] = {{"kind", "ide_session"},
                   {"session_id", session->session_id},
                   {"client_id", session->client_id},
                   {"device_label", session->device_label},
                   {"idle_expires_at", Rfc3339UTC(session->idle_expires_at)},
                   {"absolute_expires_at", Rfc3339UTC(session->absolute_expires_at)}};
  }
  return doc;
}

json ModelCatalog() {
  const json both = json::array({"/v1/chat/completions", "/v1/messages"});
  // In the object form a key being present is not enough: tavrin-flash has vision set to false.
  // qwen3-coder lists no endpoints, so only its capabilities show that it can chat, while
  // gpt-4.1-mini shows it only through its endpoint.
  json data = json::array({
      Model("tavrin-select", both, json::array({"chat", "tools", "streaming"})),
      Model("tavrin-flash", both, {{"chat", true}, {"tools", true}, {"vision", false}}),
      Model("claude-sonnet-4-5", json::array({"/v1/messages"}), json::array({"chat", "tools", "vision"})),
      Model("gpt-4.1-mini", json::array({"/v1/chat/completions"}), {{"tools", true}}),
      Model("qwen3-coder", json::array(), {{"chat", true}, {"tools", true}}),
      Model("tavrin-free", both, json::array({"chat"})),
      Model("text-embedding-3-small", json::array({"/v1/embeddings"}), json::array({"embeddings"})),
      Model("rerank-lite", json::array({"/v1/rerank"}), {{"chat", false}, {"rerank", true}}),
  });
  return {{"object", "list"}, {"data", std::move(data)}};
}

json UsageDocument(UsageView view, WallTime now) {
  const std::string resets = NextMonthStart(now);
  if (view == UsageView::Byok) {
    // Millionths of a US dollar: $100 cap, $26.5785 spent, $73.4215 left.
    return {{"billing_mode", "byok"},
            {"budget",
             {{"member",
               {{"cap", 100000000}, {"remaining", 73421500}, {"settled", 26000000},
                {"held", 578500}, {"resets_at", resets}}},
              {"org",
               {{"cap", nullptr}, {"remaining", 0}, {"settled", 412345678},
                {"held", 1200000}, {"resets_at", resets}}}}}};
  }
  // Amounts come in mixed JSON types: member_cap_inr is a string while member_remaining_inr is a
  // number, so a client has to accept both.
  return {{"billing_mode", "credits"},
          {"currency", "INR"},
          {"member_remaining_inr", 1200.5},
          {"member_cap_inr", "2000"},
          {"member_cap_credits", 2000},
          {"is_admin", true},
          {"amount_inr", 48250.75},
          {"credit_balance", 48250.75},
          {"next_credit_expiry", {{"amount_inr", 5000}, {"expires_at", CreditExpiry(now)}}},
          {"org_funds_low", false},
          {"period_resets_at", resets}};
}

}  // namespace tavrin::devgateway
