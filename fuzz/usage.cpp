// The usage report's formatting: dollar amounts, grouped amounts, short
// dates and the whole report on any usage and profile documents. Amounts
// agree with an independent computation; the report is printable text that
// never shows the credential.
//
// Input: one byte of options, eight bytes of a double, then the usage body,
// a NUL byte and the profile body; "@@" in either stands for the credential.
#include <cmath>
#include <cstring>

#include "app/usage.hpp"
#include "base/text.hpp"
#include "fuzz_support.hpp"

using namespace tavrin;

namespace {

constexpr std::string_view kSecret = "ZqSecretFuzzWord";

std::string WithoutCommas(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ',') out += c;
  return out;
}

// The integer part's commas stand before every group of three digits.
bool GroupedRight(std::string_view s) {
  if (s.starts_with('-')) s.remove_prefix(1);
  const std::string_view whole = s.substr(0, s.find('.'));
  std::size_t digitsSince = 0;
  bool sawComma = false;
  for (std::size_t i = whole.size(); i-- > 0;) {
    if (whole[i] == ',') {
      if (digitsSince != 3) return false;
      digitsSince = 0;
      sawComma = true;
      continue;
    }
    if (whole[i] < '0' || whole[i] > '9') return false;
    ++digitsSince;
  }
  return !whole.empty() && digitsSince >= 1 && (!sawComma || digitsSince <= 3);
}

void CheckUSD(const mpz_class& v) {
  const std::string s = app::FormatUSD(v);
  if (v <= 0) {
    FUZZ_CHECK(s == "$0.00", s);
    return;
  }
  if (v < 5000) {
    FUZZ_CHECK(s == "<$0.01", s);
    return;
  }
  FUZZ_CHECK(s.starts_with('$') && GroupedRight(std::string_view(s).substr(1)), s);
  const std::string plain = WithoutCommas(std::string_view(s).substr(1));
  const auto dot = plain.find('.');
  FUZZ_CHECK(dot != std::string::npos && plain.size() - dot == 3, s);
  const mpz_class cents(plain.substr(0, dot) + plain.substr(dot + 1), 10);
  // Half a cent rounds up.
  const mpz_class want = (v + 5000) / 10000;
  FUZZ_CHECK(cents == want, s);
}

void CheckGrouped(double x) {
  if (!std::isfinite(x)) return;
  const std::string two = app::GroupAmount(x, 2);
  FUZZ_CHECK(GroupedRight(two) && two.find_first_of("eE") == std::string::npos, two);
  char want[1100];
  std::snprintf(want, sizeof want, "%.2f", std::fabs(x));
  FUZZ_CHECK(WithoutCommas(two) == (x < 0 ? "-" : "") + std::string(want), two);

  const std::string fewest = app::GroupAmount(x, -1);
  FUZZ_CHECK(GroupedRight(fewest) && fewest.find_first_of("eE") == std::string::npos, fewest);
  const double back = std::strtod(WithoutCommas(fewest).c_str(), nullptr);
  FUZZ_CHECK(back == x, fewest);
}

void CheckReport(std::string_view usageBody, std::string_view profileBody, bool verbose) {
  auto usage = json::Parse(usageBody, {.trailing = json::Trailing::Ignore});
  if (!usage) return;
  app::ProfileDoc profile;
  if (auto p = app::DecodeProfile(profileBody)) profile = *p;
  const std::string report = app::RenderUsageReport(*usage, profile, kSecret, verbose);
  FUZZ_CHECK(fuzz::StrictUTF8(report), report);
  FUZZ_CHECK(report.find(kSecret) == std::string::npos, report);
  FUZZ_CHECK(report.empty() || report.back() == '\n', report);
  // Line by line: nothing a terminal would act on.
  std::string_view rest = report;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    FUZZ_CHECK(!fuzz::HasInvisible(line), report);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  const std::uint8_t mode = data[0];
  double x;
  std::memcpy(&x, data + 1, sizeof x);
  const std::string_view rest = fuzz::AsText(data + 9, size - 9);

  CheckGrouped(x);
  // Amounts of any size: the bytes as one big integer, signed by a bit.
  mpz_class v;
  mpz_import(v.get_mpz_t(), size - 1, 1, 1, 0, 0, data + 1);
  if (mode & 0x01) v = -v;
  CheckUSD(v);
  CheckUSD(mpz_class(static_cast<long>(data[1] | (data[2] << 8) | (data[3] << 16))));

  const std::string date = app::ShortDate(rest);
  FUZZ_CHECK(date.size() <= text::TrimSpace(rest).size(), date);

  const auto nul = rest.find('\0');
  const std::string usageBody = fuzz::PlaceSecret(rest.substr(0, nul), kSecret);
  const std::string profileBody =
      nul == std::string_view::npos ? std::string() : fuzz::PlaceSecret(rest.substr(nul + 1), kSecret);
  CheckReport(usageBody, profileBody, (mode & 0x04) != 0);
  return 0;
}
