// The text report of `usage`: which rows a usage document gives and how its
// amounts are written.
#include <charconv>
#include <cmath>
#include <functional>
#include <system_error>

#include "app/token.hpp"
#include "app/usage.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "gateway/redact.hpp"

namespace tavrin::app {

namespace {

// The longest labels have 14 characters. A label over 15 would push its value out of the column.
constexpr int kLabelWidth = 15;
constexpr int kServerTextCap = 128;
// Stands in for figures that are missing or unreadable, so that they are not mistaken for zero.
constexpr std::string_view kUnavailable = "unavailable right now";

// Holds finished text: values are cleaned, or built from checked numbers, before they are stored,
// because the final loop only pads and joins them.
struct Row {
  std::string label;
  std::string value;
};

// Inserts "," before every group of three digits counted from the right.
std::string GroupThousands(std::string_view digits) {
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // Expects bare digits, so callers split off sign and fraction first. For "1234567" commas go
    // in where 6 and 3 digits remain, giving "1,234,567"; the test on i keeps "123" from starting
    // with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// A plain decimal number as text, the way people write amounts: an optional
// sign, digits, a point, an exponent. White space, hex forms and non-finite
// values are not amounts.
std::optional<double> ParseAmount(std::string_view s) {
  bool negative = false;
  // The sign is taken off by hand because from_chars does not accept a leading plus.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Requiring a digit or point here refuses a second sign, as in "+-5", and the words "inf" and
  // "nan", which from_chars would read.
  if (s.empty() || !(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return std::nullopt;
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
  // The whole text must be used up: "1,200" stops at the comma and "0x10" at the x, so both are
  // refused. A value too large for a double sets ec.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
  return negative ? -d : d;
}

// The member when it holds an amount-like value (a number or a string);
// null when it is missing or of any other type.
const json::Value* ScalarMember(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  if (v == nullptr || !(v->isNumber() || v->isString())) return nullptr;
  return v;
}

// A scalar member whose text is non-empty.
const json::Value* FilledMember(const json::Value& obj, std::string_view key) {
  const json::Value* v = ScalarMember(obj, key);
  // An empty string counts as missing, so callers can drop the figure instead of printing a blank.
  if (v == nullptr || FormatValue(*v).empty()) return nullptr;
  return v;
}

// A missing member, or one that does not read as a boolean, counts as false.
bool IsTrue(const json::Value& obj, std::string_view key) { return obj.get(key).asBool().value_or(false); }

// True when `s` is a calendar date YYYY-MM-DD.
bool IsDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  // Relies on the digit check above, without which the unsigned subtraction could wrap.
  auto num = [s](std::size_t at, std::size_t n) {
    unsigned v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + static_cast<unsigned>(s[i] - '0');
    return v;
  };
  const std::chrono::year_month_day ymd{std::chrono::year{static_cast<int>(num(0, 4))},
                                        std::chrono::month{num(5, 2)}, std::chrono::day{num(8, 2)}};
  return ymd.ok();
}

// `s` with its first character in upper case.
std::string Capitalise(std::string_view s) {
  // Decodes a whole character, so a first letter of several bytes is not split. Empty text comes
  // back unchanged.
  const text::Decoded first = text::DecodeRune(s);
  if (first.size == 0) return std::string(s);
  std::string out = text::EncodeRune(text::ToUpper(first.rune));
  out.append(s.substr(first.size));
  return out;
}

// "a (b)" when both are there, else whichever is.
std::string PairText(const std::string& a, const std::string& b) {
  if (!a.empty() && !b.empty()) return Format("%s (%s)", a, b);
  // Gives empty text when both are empty; the report tests for that before adding a row.
  return a.empty() ? b : a;
}

}  // namespace

std::optional<mpz_class> BudgetInteger(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  // Works on the literal's text and not on a double, so large amounts stay exact.
  const auto literal = v->numberLiteral();
  if (!literal) return std::nullopt;
  std::string_view digits = *literal;
  // The minus is dropped for the digit check only; set_str below reads the full literal, sign
  // included.
  if (!digits.empty() && digits[0] == '-') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  mpz_class out;
  if (out.set_str(*literal, 10) != 0) return std::nullopt;
  return out;
}

std::string FormatUSD(const mpz_class& millionths) {
  if (millionths <= 0) return "$0.00";
  if (millionths < 5000) return "<$0.01";
  // Adding half a cent before dividing rounds half up: 1234567890 becomes 1234572890 / 10000 =
  // 123457 cents, shown as "$1,234.57". The smallest value to get here, 5000, gives exactly one
  // cent.
  const mpz_class cents = (millionths + 5000) / 10000;  // both positive: truncation is floor
  std::string digits = cents.get_str(10);
  // Guarantees a digit before the point: 5 cents becomes "005" and prints as "$0.05".
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  const std::string_view all = digits;
  return Format("$%s.%s", GroupThousands(all.substr(0, all.size() - 2)), all.substr(all.size() - 2));
}

std::string ByokBudget(const json::Value* budget, std::string_view secret) {
  if (budget == nullptr || !budget->isObject()) return std::string(kUnavailable);
  const json::Value* cap = budget->find("cap");
  // A missing cap and a null cap differ: missing means the budget is unknown, while null means
  // there is no limit and leads to the settled and held figures below.
  if (cap == nullptr) return std::string(kUnavailable);
  if (!cap->isNull()) {
    const auto capValue = BudgetInteger(cap);
    const auto remaining = BudgetInteger(budget->find("remaining"));
    if (!capValue || !remaining) return std::string(kUnavailable);
    std::string out = Format("%s left of %s this month (list-price estimate)", FormatUSD(*remaining),
                             FormatUSD(*capValue));
    // The length test makes the ten-character cut valid. Only the date part is used, and a bad one
    // drops the reset remark while the amounts still print.
    if (const auto resets = budget->get("resets_at").asString(); resets && resets->size() >= 10) {
      const std::string_view day = std::string_view(*resets).substr(0, 10);
      if (IsDate(day)) out += Format(", resets %s", gateway::CleanServerText(day, secret, kServerTextCap));
    }
    return out;
  }
  const auto settled = BudgetInteger(budget->find("settled"));
  const auto held = BudgetInteger(budget->find("held"));
  if (!settled || !held) return std::string(kUnavailable);
  // Summed before rounding, so two amounts of 4000 show as "$0.01" and not as two figures below a
  // cent.
  return Format("no monthly limit (%s used this month, list-price estimate)", FormatUSD(*settled + *held));
}

std::string FormatValue(const json::Value& v) {
  switch (v.type()) {
    case json::Type::kNull:
      return "";
    case json::Type::kNumber:
      return *v.numberLiteral();
    case json::Type::kString:
      return *v.asString();
    case json::Type::kBool:
      return *v.asBool() ? "true" : "false";
    default: {
      json::EncodeOptions opts;
      opts.escapeHTML = false;
      // A value that cannot be encoded becomes empty text, not an error.
      return json::Encode(v, opts).value_or("");
    }
  }
}

std::optional<double> ToFloat(const json::Value& v) {
  // Number literals and strings go through the same parser, so 1200 and "1200" are formatted
  // alike.
  if (auto literal = v.numberLiteral()) return ParseAmount(*literal);
  if (auto s = v.asString()) {
    const std::string_view trimmed = text::TrimSpace(*s);
    if (trimmed.empty()) return std::nullopt;
    return ParseAmount(trimmed);
  }
  return std::nullopt;
}

std::string GroupAmount(double x, int decimals) {
  // Wide enough for any finite double in fixed notation.
  char buf[1100];
  // Formatting the magnitude leaves only digits ahead of the point for GroupThousands; the sign is
  // put back from x afterwards.
  const double magnitude = std::fabs(x);
  const auto res = decimals < 0
                       ? std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::fixed)
                       : std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::fixed, decimals);
  if (res.ec != std::errc()) return "";
  const std::string_view fixed(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t dot = fixed.find('.');
  std::string out = x < 0 ? "-" : "";
  out += GroupThousands(fixed.substr(0, dot));
  // Whole numbers in shortest form have no point: 1200 gives "1,200", while 1234567.5 with two
  // decimals gives "1,234,567.50".
  if (dot != std::string_view::npos) out += fixed.substr(dot);
  return out;
}

std::string FormatINR(const json::Value& v) {
  // The minus comes after the currency sign: -5 gives "₹-5.00".
  if (auto x = ToFloat(v)) return Format("₹%s", GroupAmount(*x, 2));
  return FormatValue(v);
}

std::string FormatAmount(const json::Value& v) {
  // Trailing zeros are not kept: the string "12.50" gives "12.5", where FormatINR would show two
  // decimals.
  if (auto x = ToFloat(v)) return GroupAmount(*x, -1);
  return FormatValue(v);
}

std::string ShortDate(std::string_view textIn) {
  const std::string_view s = text::TrimSpace(textIn);
  // The date is not converted to UTC: 2025-01-31T23:30:00-05:00 stays 2025-01-31, though it is
  // already February in UTC.
  if (auto t = ParseRFC3339(s)) return t->date();
  // Catches near misses such as "2025-01-31 10:00", cut to "2025-01-31". The length test comes
  // first because it guards the two index reads.
  if (s.size() > 9 && s[4] == '-' && s[7] == '-') return std::string(s.substr(0, 10));
  return std::string(s);
}

namespace {

std::string MemberAllowance(const json::Value& usage, const std::function<std::string(std::string_view)>& clean) {
  std::string remaining, cap;
  if (const json::Value* v = FilledMember(usage, "member_remaining_inr")) remaining = clean(FormatINR(*v));
  const json::Value* capCredits = usage.find("member_cap_credits");
  // An explicit null switches the personal cap off, and member_cap_inr is then ignored; an absent
  // member leaves it in play.
  const bool noPersonalCap = capCredits != nullptr && capCredits->isNull();
  if (!noPersonalCap)
    if (const json::Value* v = FilledMember(usage, "member_cap_inr")) cap = clean(FormatINR(*v));
  // Remaining 250 with a cap of 1000 reads "₹250.00 left of ₹1,000.00".
  if (!remaining.empty() && !cap.empty()) return Format("%s left of %s", remaining, cap);
  if (!remaining.empty()) return Format("%s left (no personal cap)", remaining);
  if (!cap.empty()) return Format("unavailable right now (personal cap %s)", cap);
  return std::string(kUnavailable);
}

// Returns empty text whenever the amount or date is missing, which tells the report to leave the
// row out.
std::string NextExpiry(const json::Value& usage, const std::function<std::string(std::string_view)>& clean) {
  const json::Value& next = usage.get("next_credit_expiry");
  if (!next.isObject()) return "";
  const json::Value* amount = FilledMember(next, "amount_inr");
  const json::Value* expires = ScalarMember(next, "expires_at");
  if (amount == nullptr || expires == nullptr) return "";
  // Shortened before it is cleaned, so the parser sees the timestamp as the server sent it.
  const std::string day = ShortDate(FormatValue(*expires));
  if (day.empty()) return "";
  return Format("%s on %s", clean(FormatINR(*amount)), clean(day));
}

}  // namespace

std::string RenderUsageReport(const json::Value& usage, const ProfileDoc& profile, std::string_view secret,
                              bool verbose) {
  // Captures a view, not a copy, of the secret; that is enough because the function is used only
  // during this call.
  const std::function<std::string(std::string_view)> clean = [secret](std::string_view s) {
    return gateway::CleanServerText(s, secret, kServerTextCap);
  };
  const std::string orgName = clean(profile.orgName);
  // Capitalised after cleaning, since a changed first letter could keep the secret from being
  // recognised.
  const std::string plan = Capitalise(clean(profile.orgPlan));
  const std::string userName = clean(profile.userName);
  const std::string email = clean(profile.userEmail);

  // A missing billing_mode gives nullopt, which does not equal "byok".
  const bool byok = usage.get("billing_mode").asString() == std::optional<std::string>("byok");
  bool hasMember = false;
  if (const json::Object* members = usage.asObject())
    for (const auto& [key, _] : *members)
      if (key.starts_with("member_")) hasMember = true;

  std::vector<Row> rows;
  if (!orgName.empty() || !plan.empty()) rows.push_back({"TavrinHQ usage", PairText(orgName, plan)});
  if (!userName.empty() || !email.empty()) rows.push_back({"You", PairText(userName, email)});

  const json::Value* amountINR = ScalarMember(usage, "amount_inr");
  const json::Value* credits = ScalarMember(usage, "credit_balance");
  // The first match wins: byok, then member figures, then the bare org balance. The member row
  // under byok appears even without data, as unavailable, whereas the org row needs an object.
  if (byok) {
    const json::Value& budget = usage.get("budget");
    rows.push_back({"Your allowance", ByokBudget(budget.find("member"), secret)});
    if (const json::Value* org = budget.find("org"); org != nullptr && org->isObject())
      rows.push_back({"Org budget", ByokBudget(org, secret)});
  } else if (hasMember) {
    rows.push_back({"Your allowance", MemberAllowance(usage, clean)});
    // Members who are not admins get no org balance row.
    if (IsTrue(usage, "is_admin") && amountINR != nullptr)
      rows.push_back({"Org balance", clean(FormatINR(*amountINR))});
    if (std::string expiry = NextExpiry(usage, clean); !expiry.empty())
      rows.push_back({"Credits expire", std::move(expiry)});
  } else if (amountINR != nullptr) {
    std::string value = clean(FormatINR(*amountINR));
    if (credits != nullptr) value += Format(" (%s credits)", clean(FormatAmount(*credits)));
    rows.push_back({"Org balance", std::move(value)});
  }
  if (verbose && !byok && credits != nullptr) rows.push_back({"Credits", clean(FormatAmount(*credits))});

  std::string out;
  // Pads the label to 15 and adds four spaces, so values start at the twentieth character.
  for (const Row& r : rows) out += Format("%-*s    %s\n", kLabelWidth, r.label, r.value);
  if (IsTrue(usage, "org_funds_low") && !byok) out += "Your org is low on credits. Ask your admin.\n";
  // Added even when no rows were built, so an empty usage document still prints this line.
  if (!hasMember && !byok) out += "Your personal allowance is not available from this gateway yet.\n";
  return out;
}

}  // namespace tavrin::app
