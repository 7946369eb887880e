/*
 * Checks how gateway and console addresses are reduced to comparable forms and which ones are
 * accepted. CanonicalOrigin parses an address into scheme, host and port. NormalizeBaseURL and
 * SameBaseURL go further and compare whole gateway addresses, path included. The remaining tests
 * decide which console belongs to a session and whether a verification link points to that
 * console.
 */
#include "credentials/origin.hpp"

#include <gtest/gtest.h>

namespace tavrin::credentials {
namespace {

// A port is dropped only when it is the default of its own scheme, so http with 443 keeps it. Host
// case, a trailing dot and an empty port after the colon make no difference. IPv6 hosts are held
// without brackets, and String puts them back.
TEST(CanonicalOrigin, CanonicalFormsAndTheirText) {
  struct Case {
    std::string in;
    Origin want;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {"HTTPS://API.Example.COM:443/v1/", {"https", "api.example.com", ""}, "https://api.example.com"},
           {"https://api.example.com", {"https", "api.example.com", ""}, "https://api.example.com"},
           {"http://host:80/x", {"http", "host", ""}, "http://host"},
           {"http://host:443", {"http", "host", "443"}, "http://host:443"},
           {"https://host:80", {"https", "host", "80"}, "https://host:80"},
           {"http://localhost:8080/v1", {"http", "localhost", "8080"}, "http://localhost:8080"},
           {"https://example.com./", {"https", "example.com", ""}, "https://example.com"},
           {"http://[::1]:8080/", {"http", "::1", "8080"}, "http://[::1]:8080"},
           {"http://[FE80::1]", {"http", "fe80::1", ""}, "http://[fe80::1]"},
           {"https://host:/", {"https", "host", ""}, "https://host"},
       }) {
    SCOPED_TRACE(c.in);
    auto o = CanonicalOrigin(c.in);
    ASSERT_TRUE(o) << o.error().message();
    EXPECT_EQ(*o, c.want);
    EXPECT_EQ(o->String(), c.text);
  }
}

TEST(CanonicalOrigin, RefusesRelativeAndUserinfoURLs) {
  struct Case {
    std::string in, message;
  };
  // The mailto address has a scheme but no host, so it counts as not absolute. An @ with nothing
  // before it is still userinfo.
  for (const Case& c : std::vector<Case>{
           {"api.example.com/v1", "not an absolute URL"},
           {"/v1", "not an absolute URL"},
           {"mailto:someone@example.com", "not an absolute URL"},
           {"https://user:pw@host/", "URL contains userinfo"},
           {"https://@host/", "URL contains userinfo"},
       }) {
    auto o = CanonicalOrigin(c.in);
    ASSERT_FALSE(o) << c.in;
    EXPECT_EQ(o.error().message(), c.message) << c.in;
  }
  // A parse error comes back as the parser reports it.
  auto bad = CanonicalOrigin("http://[::1");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("missing ']'"), std::string::npos) << bad.error().message();
}

// Brackets are added only if missing, so a host that already has them is not wrapped twice.
TEST(OriginString, HostsWithColons) {
  EXPECT_EQ((Origin{"http", "::1", ""}).String(), "http://[::1]");
  EXPECT_EQ((Origin{"http", "[::1]", ""}).String(), "http://[::1]");
  EXPECT_EQ((Origin{"http", "::1", "9"}).String(), "http://[::1]:9");
}

// Drops the query, the fragment, trailing slashes and one final /v1 segment: /v1/v1 becomes /v1,
// and /v10 is untouched. The path is percent-decoded but keeps its case. Input with userinfo or
// without a scheme, which CanonicalOrigin refuses, is instead lower-cased as a whole and loses its
// trailing slash but keeps /v1.
TEST(NormalizeBaseURL, ComparisonForms) {
  struct Case {
    std::string in, want;
  };
  for (const Case& c : std::vector<Case>{
           {"HTTPS://API.EXAMPLE.COM:443/v1/", "https://api.example.com"},
           {"https://api.example.com", "https://api.example.com"},
           {"  https://api.example.com/v1  ", "https://api.example.com"},
           {"http://localhost:8080/v1", "http://localhost:8080"},
           {"https://h/api/v1", "https://h/api"},
           {"https://h/v1/v1", "https://h/v1"},
           {"https://h/v10", "https://h/v10"},
           {"https://h/API/", "https://h/API"},
           {"https://h/a%20b/v1", "https://h/a b"},
           {"https://h/v1?x=1#f", "https://h"},
           {"https://h.//", "https://h"},
           {"http://[::1]:8080/v1", "http://[::1]:8080"},
           {"https://User:pw@Host/V1/", "https://user:pw@host/v1"},
           {"API.example.com/v1/", "api.example.com/v1"},
           {"", ""},
           {" \t ", ""},
       }) {
    EXPECT_EQ(NormalizeBaseURL(c.in), c.want) << c.in;
  }
}

TEST(SameBaseURL, HostCaseIsIgnoredButPathCaseIsNot) {
  EXPECT_TRUE(SameBaseURL("https://API.example.com/v1", "https://api.example.com"));
  EXPECT_TRUE(SameBaseURL("https://example.com./v1/", "https://example.com:443"));
  EXPECT_TRUE(SameBaseURL("", ""));
  EXPECT_FALSE(SameBaseURL("https://h/Api", "https://h/api"));
  // Userinfo keeps the left side from being reduced, so the two forms differ.
  EXPECT_FALSE(SameBaseURL("https://u@h/v1", "https://h/v1"));
  EXPECT_FALSE(SameBaseURL("http://h/v1", "https://h/v1"));
  EXPECT_FALSE(SameBaseURL("https://h:8443/v1", "https://h/v1"));
}

TEST(TrustedOrigins, LoopbackHosts) {
  // The whole 127 range counts, also when mapped into IPv6, and localhost matches in any case.
  for (const char* yes : {"localhost", "LocalHost", "127.0.0.1", "127.255.0.9", "::1", "::ffff:127.0.0.2"})
    EXPECT_TRUE(IsLoopbackHost(yes)) << yes;
  // The host is expected without brackets, as Origin stores it. A trailing dot or a zone suffix
  // also makes it fail.
  for (const char* no : {"localhost.", "[::1]", "0.0.0.0", "10.0.0.1", "::1%lo", "example.com", "", "::ffff:10.0.0.1"})
    EXPECT_FALSE(IsLoopbackHost(no)) << no;
}

TEST(TrustedOrigins, ValidOrigins) {
  // Plain http is accepted for loopback hosts alone; other hosts need https. One trailing slash is
  // fine, but a path, query, fragment or userinfo is not.
  for (const char* yes : {"https://console.example.com", "https://console.example.com:8443/",
                          "http://127.0.0.1:3000", "http://localhost:3000/", "https://[::1]:9"})
    EXPECT_TRUE(IsConsoleOrigin(yes)) << yes;
  for (const char* no : {"http://console.example.com", "https://console.example.com/keys",
                         "https://console.example.com?x=1", "https://console.example.com#f",
                         "https://user@console.example.com", "console.example.com", "https://", "", "https://c.example//"})
    EXPECT_FALSE(IsConsoleOrigin(no)) << no;
}

TEST(TrustedOrigins, SessionConsolePrefersStoredThenEnvironmentThenGateway) {
  Session s;
  s.Token = "tvs_x";
  EnvMap env{{"TAVRIN_CONSOLE_URL", "https://env.example"}};
  EnvMap none;
  EXPECT_EQ(SessionConsole(&s, "https://api.tavrinhq.com/v1", env), "https://env.example");
  EXPECT_EQ(SessionConsole(&s, "https://api.tavrinhq.com/v1", none), "https://console.tavrinhq.com");
  // A stored origin beats the environment and comes back as written, trailing slash included.
  s.ConsoleOrigin = "https://stored.example/";
  EXPECT_EQ(SessionConsole(&s, "https://api.tavrinhq.com/v1", env), "https://stored.example/");
  s.ConsoleOrigin = "https://stored.example/path";
  EXPECT_EQ(SessionConsole(&s, "https://api.tavrinhq.com/v1", env), "") << "no fall-back past a bad stored origin";
  // Without a token there is no session to find a console for, so neither a valid stored origin
  // nor the environment is used; a null session gives the same empty result.
  s.Token.clear();
  s.ConsoleOrigin = "https://stored.example";
  EXPECT_EQ(SessionConsole(&s, "https://api.tavrinhq.com/v1", env), "");
  EXPECT_EQ(SessionConsole(nullptr, "https://api.tavrinhq.com/v1", env), "");
}

TEST(TrustedOrigins, ConsoleDerivedFromTheGateway) {
  struct Case {
    // The hosted api name maps to its console over https, whatever scheme or port the gateway has.
    // A loopback gateway on 8080 maps to port 3000, while 9090 stays as it is. Other hosts keep
    // their scheme and authority and lose the path. Text that does not parse or has no host gives
    // an empty string.
    std::string in, want;
  } cases[] = {
      {"https://api.tavrinhq.com/v1", "https://console.tavrinhq.com"},
      {"https://API.TavrinHQ.com/v1/", "https://console.tavrinhq.com"},
      {"https://api.tavrinhq.com./v1", "https://console.tavrinhq.com"},
      {"http://api.tavrinhq.com:8443/v1", "https://console.tavrinhq.com"},
      {"http://localhost:8080/v1", "http://localhost:3000"},
      {"http://127.0.0.1:8080/v1?x=1#f", "http://127.0.0.1:3000"},
      {"http://localhost:9090/v1", "http://localhost:9090"},
      {"https://gw.example.com/api/v1", "https://gw.example.com"},
      {"https://user@gw.example.com/v1", "https://user@gw.example.com"},
      {"http://[::1", ""},
      {"/just/a/path", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ConsoleOriginFromGateway(c.in), c.want);
  }
}

TEST(TrustedOrigins, VerificationLinkMustBeOnTheConsole) {
  const std::string c = "https://console.example";
  struct Case {
    std::string link, console;
    bool ok;
  } cases[] = {
      {"https://console.example/device?user_code=AB-CD", c, true},
      {"https://CONSOLE.example:443/device", c, true},
      {"https://console.example:8443/device", c, false},
      {"https://other.example/device", c, false},
      {"http://console.example/device", c, false},
      {"http://localhost:3000/device", "http://127.0.0.1:3000", true},
      {"http://localhost:3001/device", "http://127.0.0.1:3000", false},
      {"https://me@console.example/device", c, false},
      {"https://console.example/dev\u200bice", c, false},
      {"https://console.example/dev\nice", c, false},
      {"https://console.example/" + std::string(2048, 'a'), c, false},
      {"javascript:alert(1)", c, false},
      {"/device", c, false},
      {"https://console.example/device", "not a console", false},
  };
  for (const auto& k : cases) EXPECT_EQ(IsVerificationLinkFor(k.link, k.console), k.ok) << k.link;
  // The prefix is 24 characters long, so this link has exactly 2048, the longest accepted; the
  // refused one above has 2072.
  const std::string justFits = "https://console.example/" + std::string(2048 - 24, 'a');
  EXPECT_TRUE(IsVerificationLinkFor(justFits, c));
}

}  // namespace
}  // namespace tavrin::credentials
