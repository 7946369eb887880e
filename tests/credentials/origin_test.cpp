#include "credentials/origin.hpp"

#include <gtest/gtest.h>

namespace tavrin::credentials {
namespace {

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

TEST(OriginString, HostsWithColons) {
  EXPECT_EQ((Origin{"http", "::1", ""}).String(), "http://[::1]");
  EXPECT_EQ((Origin{"http", "[::1]", ""}).String(), "http://[::1]");
  EXPECT_EQ((Origin{"http", "::1", "9"}).String(), "http://[::1]:9");
}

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
  EXPECT_TRUE(sameBaseURL("https://API.example.com/v1", "https://api.example.com"));
  EXPECT_TRUE(sameBaseURL("https://example.com./v1/", "https://example.com:443"));
  EXPECT_TRUE(sameBaseURL("", ""));
  EXPECT_FALSE(sameBaseURL("https://h/Api", "https://h/api"));
  EXPECT_FALSE(sameBaseURL("https://u@h/v1", "https://h/v1"));
  EXPECT_FALSE(sameBaseURL("http://h/v1", "https://h/v1"));
  EXPECT_FALSE(sameBaseURL("https://h:8443/v1", "https://h/v1"));
}

}  // namespace
}  // namespace tavrin::credentials
