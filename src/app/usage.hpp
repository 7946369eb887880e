// The `usage` command: what the credential in effect may still spend. It
// fetches the usage document and the user's profile and prints either an
// aligned text report or the usage document as one JSON object with the
// profile merged in under "me".
#pragma once

#include <gmpxx.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_env.hpp"
#include "app/whoami.hpp"
#include "base/env.hpp"
#include "base/error.hpp"
#include "base/http.hpp"
#include "base/json.hpp"
#include "credentials/credentials.hpp"

namespace tavrin::app {

// `usage` in `env`. Returns 0, 1 after reporting a failure on env.err, or 2
// on a flag error (help included).
int RunUsage(CommandEnv& env, Args rest);

// The text report on env.out; warnings on env.err. Both requests go through
// env.http, each within env.timeouts.usage. Fails when the credential cannot
// be resolved, the usage request fails, or its answer is not a JSON object;
// a profile that cannot be had only warns.
Result<void> Usage(CommandEnv& env, bool verbose);

// The usage document as one compact JSON object (keys sorted, numbers as
// received, <>& escaped, no final line feed) with the profile under "me".
// Fails as Usage does; profile failures are silent.
Result<void> UsageJSON(CommandEnv& env);

// The credential for the report; fails with Resolve's error, with a hint to
// sign in unless the file needs fixing by hand.
Result<credentials::Creds> ResolveForUsage(const CommandEnv& env);

// GETs "/usage" with the credential; FetchUsage's error unchanged. The
// caller prints the ignored-base-URL warning whatever the outcome.
Result<std::string> FetchUsageDocument(const CommandEnv& env, const credentials::Creds& creds);

// GETs "/me" for the report with the same gateway and secret; FetchMe's
// error unchanged.
Result<std::string> FetchMeForUsage(const CommandEnv& env, const credentials::Creds& creds);

// The report's lines: the rows padded to 15 and the closing remarks, for a
// decoded usage object (anything else reads as an empty one) and profile.
// `secret` is redacted from every server text.
std::string RenderUsageReport(const json::Value& usage, const ProfileDoc& profile, std::string_view secret,
                              bool verbose);

// A budget amount in millionths of a dollar: a number literal that is a
// base-10 integer of any size; nullopt for anything else (12.5, 1e3, a
// string, a missing value).
std::optional<mpz_class> BudgetInteger(const json::Value* v);

// Millionths of a dollar as "$1,234.57" (rounded half up to cents), "$0.00"
// for zero or less, "<$0.01" below 5000.
std::string FormatUSD(const mpz_class& millionths);

// The budget text of one `member` or `org` object (null when absent).
std::string ByokBudget(const json::Value* budget, std::string_view secret);

// A JSON value as text: "" for null, a number literal as written, a string
// itself, true/false, anything else as compact JSON.
std::string FormatValue(const json::Value& v);

// A number, or a string holding one (white space trimmed), as a finite
// double; nullopt for anything else.
std::optional<double> ToFloat(const json::Value& v);

// |x| with `decimals` places (correctly rounded), or with the fewest that
// read back exactly when `decimals` is negative; thousands grouped with ","
// and "-" in front for a negative x. Never in exponent form.
std::string GroupAmount(double x, int decimals);

// "₹" and the amount grouped with two decimals, or the value text when the
// value is not numeric.
std::string FormatINR(const json::Value& v);

// The amount grouped with the fewest exact decimals, or the value text.
std::string FormatAmount(const json::Value& v);

// The date of a timestamp as YYYY-MM-DD in its own offset, the first ten
// characters of a text that looks like a date, else the trimmed text.
std::string ShortDate(std::string_view text);

}  // namespace tavrin::app
