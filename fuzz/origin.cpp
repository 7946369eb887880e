// Origins and base URLs: a canonical origin is its own canonical form;
// normalising never fails and always agrees with itself; what is shown of a
// base URL is short, printable and free of user information.
//
// Input: the URL text.
#include "base/url.hpp"
#include "credentials/origin.hpp"
#include "fuzz_support.hpp"
#include "gateway/baseurl.hpp"
#include "gateway/redact.hpp"

using namespace tavrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::AsText(data, size);

  // The text form of an origin never reads back as another origin. Hosts
  // of plain name characters always read back: the others ("%" decoded
  // from "%25", bytes that are no UTF-8) may fail to, which refuses safely.
  // Exceptions by design: an authority of a port alone ("http://:80") gives
  // an origin without a host; only one trailing dot is dropped, so "a.."
  // reads back as "a."; brackets inside brackets ("[[]:]") are taken as
  // they stand; and a "%" (from "%25", as in IPv6 zones) is written as it
  // is, so "%bb" after it reads back as a byte. No host name holds any of
  // these, and none can read back as a plain host name.
  auto o = credentials::CanonicalOrigin(text);
  if (o && !o->Host.empty() && !o->Host.ends_with('.') && o->Host.find_first_of("[]%") == std::string::npos) {
    const std::string s = o->String();
    auto again = credentials::CanonicalOrigin(s);
    const bool plain = o->Host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-:") == std::string::npos;
    FUZZ_CHECK(again.has_value() || !plain, s);
    if (again) {
      FUZZ_CHECK(*again == *o, s);
      FUZZ_CHECK(again->String() == s, s);
    }
  } else if (!o) {
    FUZZ_CHECK(!o.error().message().empty(), "an origin error without a message");
  }

  const std::string norm = credentials::NormalizeBaseURL(text);
  FUZZ_CHECK(credentials::NormalizeBaseURL(text) == norm, norm);
  FUZZ_CHECK(credentials::SameBaseURL(text, text), norm);

  const std::string shown = gateway::DisplayBaseURL(text);
  FUZZ_CHECK(shown.size() <= static_cast<std::size_t>(gateway::DisplayBaseURLCap), shown);
  FUZZ_CHECK(fuzz::StrictUTF8(shown), shown);
  FUZZ_CHECK(!fuzz::HasInvisible(shown), shown);

  if (auto stripped = gateway::StrippedBaseURL(text)) {
    auto u = url::Parse(*stripped);
    FUZZ_CHECK(u.has_value(), *stripped);
    FUZZ_CHECK(!u->User.has_value(), *stripped);
    FUZZ_CHECK(u->RawQuery.empty() && !u->ForceQuery && !u->HasFragment, *stripped);
    FUZZ_CHECK(gateway::ParseBaseURL(*stripped).has_value(), *stripped);
  }
  return 0;
}
