/*
 * Splits URL text into fields, rebuilds text from them, and does path, query and form encoding.
 * Parse cuts off the fragment, then ParseReference peels off scheme, query, authority and path in
 * that order. Parts are decoded only after they have been cut out, so an escaped delimiter does
 * not split them. Escape relies on ShouldEscape for each Mode, and Unescape uses it to refuse
 * bytes in hosts and zones. RawPath and RawFragment keep the written spelling where the default
 * encoding would change it, and String uses that spelling only while it still decodes to the
 * field.
 */
#include "base/url.hpp"

#include <algorithm>

#include "base/format.hpp"
#include "base/text.hpp"

namespace tavrin::url {

namespace {

// Which part of a URL a text belongs to; each allows a different set of
// bytes unescaped.
enum class Mode { Path, PathSegment, Host, Zone, UserPassword, QueryComponent, Fragment };

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsHex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a byte that IsHex accepts; anything else falls through to the last line and gives a
// meaningless number.
unsigned char Unhex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Decides for Escape which bytes become %XX, and for Unescape which bytes a host or zone may not
// hold. Whatever no case below lets through is escaped, so "%", space, control and non-ASCII bytes
// always are.
bool ShouldEscape(unsigned char c, Mode mode) {
  if (IsAlnum(c)) return false;
  if (mode == Mode::Host || mode == Mode::Zone) {
    // A registered name may hold the sub-delims; ":" and "[]" belong to the
    // port and IPv6 forms we keep inside the host. "<>\"" cannot be
    // percent-encoded in a host, so they are left as they are.
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
      case ',': case ';': case '=': case ':': case '[': case ']': case '<': case '>':
      case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?':
    case '@':
      // The reserved bytes depend on the part: each mode escapes those that would end or split it.
      // A whole path keeps "/" but not "?", while user information escapes ":" and "@" because
      // they separate name, password and host. Host and Zone leave through default, so "/", "?"
      // and "@" are escaped there; ":" and the others were already let through above.
      switch (mode) {
        case Mode::Path:
          return c == '?';
        case Mode::PathSegment:
          return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::UserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::QueryComponent:
          return true;
        case Mode::Fragment:
          return false;
        default:
          break;
      }
      break;
    default:
      break;
  }
  if (mode == Mode::Fragment) {
    switch (c) {
      case '!': case '(': case ')': case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

Error EscapeError(std::string_view s) { return Errorf("invalid URL escape %q", s); }

Error InvalidHostError(std::string_view s) {
  return Errorf("invalid character %q in host name", s);
}

// Works in two passes: the first validates all of `s`, the second decodes without any checks. Host
// and Zone also restrict which bytes may appear, escaped or not; the other modes fail only on
// malformed escapes.
Result<std::string> Unescape(std::string_view s, Mode mode) {
  // Check every escape first so a failure reports the first bad one.
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      // Two digits must follow the "%". In "ab%4", i is 2 and the size is 4, so the escape is cut
      // short; substr clamps, and the error quotes "%4".
      if (i + 2 >= s.size() || !IsHex(static_cast<unsigned char>(s[i + 1])) ||
          !IsHex(static_cast<unsigned char>(s[i + 2]))) {
        return Fail(EscapeError(s.substr(i, 3)));
      }
      const std::string_view esc = s.substr(i, 3);
      // The first digit is the high half: "%2F" gives 2 << 4 | 15 = 47, which is "/".
      const auto v = static_cast<unsigned char>(Unhex(static_cast<unsigned char>(s[i + 1])) << 4 |
                                                Unhex(static_cast<unsigned char>(s[i + 2])));
      // In a host, escapes may only stand for non-ASCII bytes, except "%25"
      // that introduces an IPv6 zone.
      if (mode == Mode::Host && v < 0x80 && esc != "%25") return Fail(EscapeError(esc));
      // A zone may escape only what could have been written directly.
      if (mode == Mode::Zone && esc != "%25" && v != ' ' && ShouldEscape(v, Mode::Host)) {
        return Fail(EscapeError(esc));
      }
      i += 3;
      continue;
    }
    // Bytes from 0x80 up pass unescaped, so a host written in UTF-8 is accepted as it stands.
    if ((mode == Mode::Host || mode == Mode::Zone) && c < 0x80 && ShouldEscape(c, mode)) {
      return Fail(InvalidHostError(s.substr(i, 1)));
    }
    ++i;
  }
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // Reads s[i + 1] and s[i + 2] without a bounds check, relying on the first pass; the two
      // passes must agree on what counts as an escape.
      out += static_cast<char>(Unhex(static_cast<unsigned char>(s[i + 1])) << 4 |
                               Unhex(static_cast<unsigned char>(s[i + 2])));
      // Skips only the two digits, as the loop's own ++i steps over the "%".
      i += 2;
    } else if (c == '+' && mode == Mode::QueryComponent) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string Escape(std::string_view s, Mode mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // Must come before the ShouldEscape test, which would turn the space into "%20".
    if (c == ' ' && mode == Mode::QueryComponent) {
      out += '+';
    } else if (ShouldEscape(c, mode)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// True when `s` uses only bytes that may stand unescaped in `mode` (and
// escapes); such a text is kept as written when the URL is rebuilt.
bool ValidEncoded(std::string_view s, Mode mode) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
      case ',': case ';': case '=': case ':': case '@': case '[': case ']': case '%':
        continue;
      default:
        if (ShouldEscape(c, mode)) return false;
    }
  }
  return true;
}

// "" or ":" followed by digits only.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  // A lone ":" passes, so "host:" is accepted and has an empty port. The number's range is not
  // checked: ":99999" passes too.
  for (char c : port.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

bool HasCTLByte(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Both members are views into the text given to GetScheme and are valid only as long as it is.
struct SchemeSplit {
  std::string_view scheme;
  std::string_view rest;
};

// The scheme is letters first, then letters, digits, "+", "-" and ".", up
// to the first ":". Anything else means there is no scheme at all.
Result<SchemeSplit> GetScheme(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A digit or sign in first place means no scheme, not an error: "1a:b" comes back whole in
      // `rest`.
      if (i == 0) return SchemeSplit{{}, raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return Fail(Error("missing protocol scheme"));
      return SchemeSplit{raw.substr(0, i), raw.substr(i + 1)};
    }
    // Any other byte before the first ":" rules out a scheme, so "/a:b" and "a/b:c" are left
    // whole.
    return SchemeSplit{{}, raw};
  }
  // Every byte could belong to a scheme but no ":" followed, as in "index.html".
  return SchemeSplit{{}, raw};
}

// Checks the port on the text as written, then decodes. Port and brackets stay in the result, and
// SplitHostPort takes them apart on demand.
Result<std::string> ParseHost(std::string_view host) {
  if (host.starts_with('[')) {
    const std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Fail(Error("missing ']' in host"));
    const std::string_view colonPort = host.substr(close + 1);
    if (!ValidOptionalPort(colonPort)) return Fail(Errorf("invalid port %q after host", colonPort));
    // "%25" starts an IPv6 zone, which allows more escapes than a host.
    const std::size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      // The three pieces are decoded apart because their rules differ. "[fe80::1%25en0]:80" splits
      // into "[fe80::1", "%25en0" and "]:80" and joins to "[fe80::1%en0]:80"; Escape later turns
      // that "%" back into "%25".
      auto h1 = Unescape(host.substr(0, zone), Mode::Host);
      if (!h1) return Fail(h1.error());
      auto h2 = Unescape(host.substr(zone, close - zone), Mode::Zone);
      if (!h2) return Fail(h2.error());
      auto h3 = Unescape(host.substr(close), Mode::Host);
      if (!h3) return Fail(h3.error());
      return *h1 + *h2 + *h3;
    }
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view colonPort = host.substr(colon);
    if (!ValidOptionalPort(colonPort)) return Fail(Errorf("invalid port %q after host", colonPort));
  }
  return Unescape(host, Mode::Host);
}

// Looks at the user information before decoding, so "%" must be allowed here; its digits are
// checked by Unescape afterwards. "@" is allowed because ParseAuthority splits at the last one.
bool ValidUserinfo(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsAlnum(c)) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&':
      case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
      case '%': case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

Result<void> ParseAuthority(std::string_view authority, URL& u) {
  // The last "@" separates the host, so "a@b@host" has the user "a@b" and the host "host". The
  // host is parsed first, and its error wins over one in the user information.
  const std::size_t at = authority.rfind('@');
  auto host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return Fail(host.error());
  u.Host = std::move(*host);
  // Leaves u.User unset, which differs from "@host", where it is set with an empty name.
  if (at == std::string_view::npos) return {};
  const std::string_view info = authority.substr(0, at);
  if (!ValidUserinfo(info)) return Fail(Error("net/url: invalid userinfo"));
  Userinfo user;
  // Split at the first ":" and before decoding: "u:a:b" has the password "a:b", and "%3A" in a
  // name does not end it. Without a colon, substr up to npos takes the whole text as the name.
  const std::size_t colon = info.find(':');
  auto name = Unescape(info.substr(0, colon), Mode::UserPassword);
  if (!name) return Fail(name.error());
  user.Username = std::move(*name);
  if (colon != std::string_view::npos) {
    auto pass = Unescape(info.substr(colon + 1), Mode::UserPassword);
    if (!pass) return Fail(pass.error());
    user.Password = std::move(*pass);
    user.PasswordSet = true;
  }
  u.User = std::move(user);
  return {};
}

Result<void> SetPath(URL& u, std::string_view p) {
  auto path = Unescape(p, Mode::Path);
  if (!path) return Fail(path.error());
  u.Path = std::move(*path);
  // RawPath is filled only when re-encoding loses something. "/a%20b" decodes and encodes back to
  // itself, so it stays empty; "/a%2Fb" decodes to "/a/b", which encodes as "/a/b", so the written
  // form is kept.
  u.RawPath = Escape(u.Path, Mode::Path) == p ? std::string() : std::string(p);
  return {};
}

Result<void> SetFragment(URL& u, std::string_view f) {
  auto frag = Unescape(f, Mode::Fragment);
  if (!frag) return Fail(frag.error());
  u.Fragment = std::move(*frag);
  u.RawFragment = Escape(u.Fragment, Mode::Fragment) == f ? std::string() : std::string(f);
  return {};
}

// Everything but the fragment.
Result<URL> ParseReference(std::string_view raw) {
  if (HasCTLByte(raw)) return Fail(Error("net/url: invalid control character in URL"));
  URL u;
  if (raw == "*") {
    u.Path = "*";
    return u;
  }
  auto split = GetScheme(raw);
  if (!split) return Fail(split.error());
  u.Scheme = text::AsciiLower(split->scheme);
  std::string_view rest = split->rest;

  if (rest.ends_with('?') && rest.find('?') == rest.size() - 1) {
    u.ForceQuery = true;
    rest.remove_suffix(1);
  } else if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    u.RawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  // The query is already off at this point, so an opaque URL such as "mailto:x?y=1" still gets its
  // RawQuery.
  if (!rest.starts_with('/')) {
    if (!u.Scheme.empty()) {
      // A rootless path after a scheme ("mailto:x", "host:8080/v1") is
      // opaque: it has no authority and is not split any further.
      u.Opaque = std::string(rest);
      return u;
    }
    // Without a scheme, a colon in the first segment would be read as one
    // by anybody else; refuse it instead of guessing.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return Fail(Error("first path segment in URL cannot contain colon"));
    }
  }

  if ((!u.Scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const std::size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (auto ok = ParseAuthority(authority, u); !ok) return Fail(ok.error());
  } else if (!u.Scheme.empty() && rest.starts_with('/')) {
    u.OmitHost = true;
  }
  if (auto ok = SetPath(u, rest); !ok) return Fail(ok.error());
  return u;
}

// `raw` with the password of its user information masked, so that a URL
// that fails to parse never puts a password into an error message.
std::string RedactRaw(std::string_view raw) {
  std::size_t start = raw.find("//");
  if (start == std::string_view::npos) return std::string(raw);
  start += 2;
  // find_first_of gives npos when nothing follows the authority; min turns that into the end of
  // the text.
  const std::size_t end = std::min(raw.find_first_of("/?#", start), raw.size());
  const std::string_view authority = raw.substr(start, end - start);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(raw);
  const std::size_t colon = authority.substr(0, at).find(':');
  // No colon, or nothing between it and the "@", means there is nothing to mask.
  if (colon == std::string_view::npos || colon + 1 == at) return std::string(raw);
  std::string out(raw.substr(0, start + colon + 1));
  out += "xxxxx";
  out += raw.substr(start + at);
  return out;
}

Error ParseError(std::string_view raw, const Error& cause) {
  return Errorf("parse %q: %w", RedactRaw(raw), cause);
}

struct HostPort {
  std::string_view host, port;
};

// Splits only when digits or nothing follow the last ":". "[::1]:80" gives "::1" and "80"; in
// "[::1]" the last colon is followed by "1]", so there is no port and only the brackets go. The
// result holds views into the argument, which is why Hostname and Port copy them.
HostPort SplitHostPort(std::string_view hostPort) {
  HostPort hp{hostPort, {}};
  const std::size_t colon = hostPort.rfind(':');
  if (colon != std::string_view::npos && ValidOptionalPort(hostPort.substr(colon))) {
    hp.host = hostPort.substr(0, colon);
    hp.port = hostPort.substr(colon + 1);
  }
  if (hp.host.size() >= 2 && hp.host.starts_with('[') && hp.host.ends_with(']')) {
    hp.host = hp.host.substr(1, hp.host.size() - 2);
  }
  return hp;
}

}  // namespace

// A ":" inside the name comes out as "%3A", so the one written here remains the separator when
// parsed again. PasswordSet rather than the password's length decides on it, which keeps "u:"
// distinct from "u".
std::string Userinfo::String() const {
  std::string s = Escape(Username, Mode::UserPassword);
  if (PasswordSet) {
    s += ':';
    s += Escape(Password, Mode::UserPassword);
  }
  return s;
}

std::string URL::Redacted() const {
  if (!User || !User->PasswordSet || User->Password.empty()) return String();
  // Masks a copy, so the URL itself keeps its password.
  URL copy = *this;
  copy.User->Password = "xxxxx";
  return copy.String();
}

std::string URL::Hostname() const { return std::string(SplitHostPort(Host).host); }

std::string URL::Port() const { return std::string(SplitHostPort(Host).port); }

std::string URL::EscapedPath() const {
  // The fields are public, so Path may have changed since parsing. RawPath is used only while it
  // still decodes to Path: with RawPath "/a%2Fb" and Path set to "/c", the result is "/c".
  if (!RawPath.empty() && ValidEncoded(RawPath, Mode::Path)) {
    auto p = Unescape(RawPath, Mode::Path);
    if (p && *p == Path) return RawPath;
  }
  // The default encoding would write "%2A", and the "*" that ParseReference accepts on its own
  // would not come back.
  if (Path == "*") return "*";
  return Escape(Path, Mode::Path);
}

std::string URL::EscapedFragment() const {
  if (!RawFragment.empty() && ValidEncoded(RawFragment, Mode::Fragment)) {
    auto f = Unescape(RawFragment, Mode::Fragment);
    if (f && *f == Fragment) return RawFragment;
  }
  return Escape(Fragment, Mode::Fragment);
}

std::string URL::String() const {
  std::string out;
  if (!Scheme.empty()) {
    out += Scheme;
    out += ':';
  }
  if (!Opaque.empty()) {
    out += Opaque;
  } else {
    bool authority = false;
    if (!Scheme.empty() || !Host.empty() || User) {
      // OmitHost counts only while host and user are both missing; setting either afterwards
      // brings the "//" back.
      if (!(OmitHost && Host.empty() && !User)) {
        // With a scheme but no host, path or user, no "//" is written and the result is just
        // "http:".
        authority = !Host.empty() || !Path.empty() || User;
        if (authority) out += "//";
        if (User) {
          out += User->String();
          out += '@';
        }
        if (!Host.empty()) out += Escape(Host, Mode::Host);
      }
    }
    const std::string path = EscapedPath();
    // Without this slash, host "h" and path "x" would run together as "hx".
    if (!path.empty() && path[0] != '/' && !Host.empty()) out += '/';
    if (out.empty()) {
      // A relative path whose first segment holds ":" would read back as a
      // scheme; "./" keeps it a path.
      if (path.substr(0, path.find('/')).find(':') != std::string::npos) out += "./";
    }
    // Without an authority, a path that begins with "//" would read back
    // as one ("/%2Fevil.example/x" naming a host); "/." keeps it a path.
    if (!authority && path.starts_with("//")) out += "/.";
    out += path;
  }
  if (ForceQuery || !RawQuery.empty()) {
    out += '?';
    out += RawQuery;
  }
  if (!Fragment.empty()) {
    out += '#';
    out += EscapedFragment();
  }
  return out;
}

// Cuts at the first "#" before anything else, so a "?", "/" or ":" in the fragment has no effect
// on the other parts. Without a "#", hash is npos and substr takes the whole text.
Result<URL> Parse(std::string_view raw) {
  const std::size_t hash = raw.find('#');
  const std::string_view ref = raw.substr(0, hash);
  auto u = ParseReference(ref);
  if (!u) return Fail(ParseError(ref, u.error()));
  if (hash == std::string_view::npos) return u;
  u->HasFragment = true;
  if (auto ok = SetFragment(*u, raw.substr(hash + 1)); !ok) return Fail(ParseError(raw, ok.error()));
  return u;
}

Result<std::string> PathUnescape(std::string_view s) { return Unescape(s, Mode::PathSegment); }

Result<std::string> QueryUnescape(std::string_view s) { return Unescape(s, Mode::QueryComponent); }

std::string PathEscape(std::string_view s) { return Escape(s, Mode::PathSegment); }

std::string QueryEscape(std::string_view s) { return Escape(s, Mode::QueryComponent); }

// A key whose list is empty writes nothing, while an empty value is written as "k=".
std::string Encode(const Values& v) {
  std::string out;
  for (const auto& [key, values] : v) {
    const std::string k = QueryEscape(key);
    for (const std::string& value : values) {
      if (!out.empty()) out += '&';
      out += k;
      out += '=';
      out += QueryEscape(value);
    }
  }
  return out;
}

Result<Values> ParseQuery(std::string_view query) {
  Values v;
  while (!query.empty()) {
    std::string_view field = query.substr(0, query.find('&'));
    // Drops the field and its "&". The last field has no "&", so min caps the count: "a=1&b" loses
    // 4 bytes, then 1.
    query.remove_prefix(std::min(query.size(), field.size() + 1));
    // Tested before decoding, so a semicolon written as "%3B" is accepted as data.
    if (field.find(';') != std::string_view::npos) {
      return Fail(Error("invalid semicolon separator in query"));
    }
    // Skips the gaps left by "a&&b" or a leading "&" instead of adding an empty key.
    if (field.empty()) continue;
    // Only the first "=" splits: "a=b=c" gives the value "b=c". A field without one gets an empty
    // value, so "a" and "a=" read the same.
    const std::size_t eq = field.find('=');
    auto key = QueryUnescape(field.substr(0, eq));
    if (!key) return Fail(key.error());
    std::string value;
    if (eq != std::string_view::npos) {
      auto val = QueryUnescape(field.substr(eq + 1));
      if (!val) return Fail(val.error());
      value = std::move(*val);
    }
    v[std::move(*key)].push_back(std::move(value));
  }
  return v;
}

}  // namespace tavrin::url
