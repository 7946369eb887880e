// Canonical forms of the URLs users type in many spellings (upper-case
// hosts, explicit default ports, trailing slashes, a trailing "/v1"), so
// that credentials can be bound to the gateway and console that issued them.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tavrin::credentials {

// Scheme, host and port of a URL in comparable form.
struct Origin {
  std::string Scheme;  // lower case
  std::string Host;    // lower case, no IPv6 brackets, one trailing "." dropped
  std::string Port;    // as written; empty when absent or the scheme's default

  // scheme "://" host [":" port], an IPv6 host in brackets.
  std::string String() const;
  bool operator==(const Origin&) const = default;
};

// The origin of an absolute URL. Fails with the URL parser's error, "not an
// absolute URL" (no scheme or no host) or "URL contains userinfo".
Result<Origin> CanonicalOrigin(std::string_view url);

// The comparison form of a gateway base URL: origin plus the decoded path
// without trailing "/" and without one final "/v1"; query and fragment
// dropped. Text that is no clean absolute URL is trimmed, stripped of
// trailing "/" and lower-cased whole. Never fails.
std::string NormalizeBaseURL(std::string_view baseURL);

// True when both base URLs normalise to the same text.
bool sameBaseURL(std::string_view a, std::string_view b);

}  // namespace tavrin::credentials
