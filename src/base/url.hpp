// URLs: an RFC 3986 splitter, percent-encoding and form encoding.
//
// The splitting is the familiar one of the Go standard library's net/url,
// which the origin and base-URL rules were worked out against: the scheme is
// lower-cased, text after "scheme:" that does not begin with "/" is an opaque
// part, the user information is kept even when empty ("http://@host"), the
// host keeps its port and IPv6 brackets, and the path, user information and
// fragment are stored decoded with the text as written kept beside them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tavrin::url {

// The user-information part of an authority ("user:pass@"), decoded.
struct Userinfo {
  std::string Username;
  std::string Password;
  // True when a ":" was written, even with an empty password.
  bool PasswordSet = false;

  // The percent-encoded form, without the "@".
  std::string String() const;
};

struct URL {
  std::string Scheme;  // lower case
  std::string Opaque;  // "mailto:x" -> "x"; empty for hierarchical URLs
  // Present whenever the authority holds an "@", even "http://@host".
  std::optional<Userinfo> User;
  std::string Host;     // host or host:port as written, IPv6 brackets kept
  std::string Path;     // decoded
  std::string RawPath;  // the path as written, only when it differs from the default encoding
  bool OmitHost = false;    // "scheme:/path" with no authority at all
  bool ForceQuery = false;  // a "?" with nothing after it
  std::string RawQuery;     // without the "?", still encoded
  std::string Fragment;     // decoded, without the "#"
  std::string RawFragment;  // as written, only when it differs from the default encoding
  bool HasFragment = false;  // a "#" was written, even with nothing after it

  // The host without the port and without IPv6 brackets.
  std::string Hostname() const;
  // The port after the last ":" of the host when it is all digits; "" when
  // there is none.
  std::string Port() const;
  // The path in its encoded form: RawPath when it is a valid encoding of
  // Path, else the default encoding of Path.
  std::string EscapedPath() const;
  // The fragment in its encoded form (same rule as EscapedPath).
  std::string EscapedFragment() const;
  // True when there is a scheme.
  bool IsAbs() const { return !Scheme.empty(); }
  // The URL text rebuilt from the fields (an empty fragment is not written,
  // an empty host leaves out the "//" where the text stays unambiguous).
  std::string String() const;
  // String() with a non-empty password shown as "xxxxx", for messages.
  std::string Redacted() const;
};

// Splits `raw` into a URL. An error quotes the text (a password in it
// shown as "xxxxx") and says what is wrong with it; ASCII control
// characters are refused.
Result<URL> Parse(std::string_view raw);

// Decodes %XX escapes; "+" stays "+". Fails on a malformed escape, quoting
// it.
Result<std::string> PathUnescape(std::string_view s);

// Decodes %XX escapes and turns "+" into a space. Fails like PathUnescape.
Result<std::string> QueryUnescape(std::string_view s);

// Encodes `s` for one path segment (so "/" is encoded too).
std::string PathEscape(std::string_view s);

// Encodes `s` for a query or form value: every byte but A-Z a-z 0-9 - _ . ~
// as %XX (upper-case hex), a space as "+".
std::string QueryEscape(std::string_view s);

// Form fields: each key with its values in the order they were added.
using Values = std::map<std::string, std::vector<std::string>>;

// The form encoding "k=v&k2=v2" with the keys in ascending byte order and
// each key's values in their order; "" for no fields.
std::string Encode(const Values& v);

// Splits a query or form body into fields. Fails on a malformed escape or on
// a ";" separator; the fields decoded before the failure are not returned.
Result<Values> ParseQuery(std::string_view query);

}  // namespace tavrin::url
