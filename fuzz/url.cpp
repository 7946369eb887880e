// The URL splitter and the escapes: text that splits once splits again to
// the same URL; every escape decodes back to what was encoded; a form body
// that parses is rebuilt into one that parses to the same fields.
//
// Input: the URL text (also used as the text to escape and as a query).
#include <algorithm>

#include "base/url.hpp"
#include "fuzz_support.hpp"

using namespace tavrin;

namespace {

void CheckParse(std::string_view raw) {
  auto u = url::Parse(raw);
  if (!u) {
    FUZZ_CHECK(!u.error().message().empty(), "a parse error without a message");
    return;
  }
  (void)u->Hostname();
  (void)u->Port();
  (void)u->EscapedPath();
  (void)u->EscapedFragment();
  const std::string text = u->String();
  const std::string shown = u->Redacted();
  if (u->User && u->User->PasswordSet && !u->User->Password.empty())
    FUZZ_CHECK(shown.find(":xxxxx@") != std::string::npos, shown);

  // Rebuilding is stable after one round: the text String() writes splits
  // into a URL that writes the same text. Not for an IPv6 zone holding
  // non-ASCII bytes: they are written %XX, which a zone may not hold when
  // read (net/url's rule as well), so such a URL fails to read back.
  const bool zone = u->Host.starts_with('[') && u->Host.find('%') != std::string::npos;
  const bool nonASCII = std::any_of(u->Host.begin(), u->Host.end(), [](char c) { return c & 0x80; });
  if (zone && nonASCII) return;
  auto again = url::Parse(text);
  FUZZ_CHECK(again.has_value(), text);
  const std::string text2 = again->String();
  auto third = url::Parse(text2);
  FUZZ_CHECK(third && third->String() == text2, text2);
  FUZZ_CHECK(again->Scheme == u->Scheme, text);
}

void CheckEscapes(std::string_view s) {
  auto p = url::PathUnescape(url::PathEscape(s));
  FUZZ_CHECK(p && *p == s, url::PathEscape(s));
  auto q = url::QueryUnescape(url::QueryEscape(s));
  FUZZ_CHECK(q && *q == s, url::QueryEscape(s));
}

void CheckQuery(std::string_view raw) {
  auto fields = url::ParseQuery(raw);
  if (!fields) return;
  const std::string body = url::Encode(*fields);
  auto back = url::ParseQuery(body);
  FUZZ_CHECK(back && *back == *fields, body);
  FUZZ_CHECK(url::Encode(*back) == body, body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  CheckParse(text);
  CheckEscapes(text);
  CheckQuery(text);
  return 0;
}
