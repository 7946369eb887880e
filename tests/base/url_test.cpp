#include "base/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.hpp"

namespace tavrin::url {
namespace {

// The fields a test cares about, so one table row reads as one URL.
struct Split {
  std::string in;
  std::string scheme, opaque, host, hostname, port, path, rawQuery, fragment;
  bool hasUser;
  std::string username;
  bool hasFragment;
  std::string rebuilt;
};

TEST(URLParse, SplitsTheParts) {
  const std::vector<Split> cases = {
      // in, scheme, opaque, host, hostname, port, path, query, fragment, user?, username, #?, String()
      {"HTTPS://API.Example.com:443/v1/", "https", "", "API.Example.com:443", "API.Example.com",
       "443", "/v1/", "", "", false, "", false, "https://API.Example.com:443/v1/"},
      {"http://[::1]:8080/v1", "http", "", "[::1]:8080", "::1", "8080", "/v1", "", "", false, "",
       false, "http://[::1]:8080/v1"},
      {"http://[::1]", "http", "", "[::1]", "::1", "", "", "", "", false, "", false,
       "http://[::1]"},
      {"http://[fe80::1%25en0]/", "http", "", "[fe80::1%en0]", "fe80::1%en0", "", "/", "", "",
       false, "", false, "http://[fe80::1%25en0]/"},
      {"http://host:/", "http", "", "host:", "host", "", "/", "", "", false, "", false,
       "http://host:/"},
      {"http://@host/", "http", "", "host", "host", "", "/", "", "", true, "", false,
       "http://@host/"},
      {"http://a@b@host/", "http", "", "host", "host", "", "/", "", "", true, "a@b", false,
       "http://a%40b@host/"},
      {"mailto:someone@example.com", "mailto", "someone@example.com", "", "", "", "", "", "",
       false, "", false, "mailto:someone@example.com"},
      {"localhost:8080/v1", "localhost", "8080/v1", "", "", "", "", "", "", false, "", false,
       "localhost:8080/v1"},
      {"api.example.com/v1", "", "", "", "", "", "api.example.com/v1", "", "", false, "", false,
       "api.example.com/v1"},
      {"//host/p", "", "", "host", "host", "", "/p", "", "", false, "", false, "//host/p"},
      {"/a/b?x=1&y=%20#frag", "", "", "", "", "", "/a/b", "x=1&y=%20", "frag", false, "", true,
       "/a/b?x=1&y=%20#frag"},
      {"http://host?", "http", "", "host", "host", "", "", "", "", false, "", false,
       "http://host?"},
      {"http://host#", "http", "", "host", "host", "", "", "", "", false, "", true,
       "http://host"},
      {"http://host/#a%20b", "http", "", "host", "host", "", "/", "", "a b", false, "", true,
       "http://host/#a%20b"},
      {"file:///etc/hosts", "file", "", "", "", "", "/etc/hosts", "", "", false, "", false,
       "file:///etc/hosts"},
      {"file:/etc/hosts", "file", "", "", "", "", "/etc/hosts", "", "", false, "", false,
       "file:/etc/hosts"},
      {"", "", "", "", "", "", "", "", "", false, "", false, ""},
      {"*", "", "", "", "", "", "*", "", "", false, "", false, "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = Parse(c.in);
    ASSERT_TRUE(u) << u.error().message();
    EXPECT_EQ(u->Scheme, c.scheme);
    EXPECT_EQ(u->Opaque, c.opaque);
    EXPECT_EQ(u->Host, c.host);
    EXPECT_EQ(u->Hostname(), c.hostname);
    EXPECT_EQ(u->Port(), c.port);
    EXPECT_EQ(u->Path, c.path);
    EXPECT_EQ(u->RawQuery, c.rawQuery);
    EXPECT_EQ(u->Fragment, c.fragment);
    EXPECT_EQ(u->User.has_value(), c.hasUser);
    if (u->User) {
      EXPECT_EQ(u->User->Username, c.username);
    }
    EXPECT_EQ(u->HasFragment, c.hasFragment);
    EXPECT_EQ(u->String(), c.rebuilt);
  }
}

TEST(URLParse, UserinfoIsDecodedAndReencoded) {
  auto u = Parse("http://us%40er:p%3Ass@host/");
  ASSERT_TRUE(u);
  ASSERT_TRUE(u->User);
  EXPECT_EQ(u->User->Username, "us@er");
  EXPECT_EQ(u->User->Password, "p:ss");
  EXPECT_TRUE(u->User->PasswordSet);
  EXPECT_EQ(u->String(), "http://us%40er:p%3Ass@host/");

  auto empty = Parse("http://user:@host");
  ASSERT_TRUE(empty && empty->User);
  EXPECT_TRUE(empty->User->PasswordSet);
  EXPECT_EQ(empty->User->Password, "");
  EXPECT_EQ(empty->String(), "http://user:@host");
}

TEST(URLParse, PathKeepsTheEscapingItWasWrittenWith) {
  struct Case {
    std::string in, path, escaped;
  };
  const std::vector<Case> cases = {
      {"http://h/a%2Fb", "/a/b", "/a%2Fb"},      // an escaped slash survives
      {"http://h/%7Euser", "/~user", "/%7Euser"},
      {"http://h/a b", "/a b", "/a%20b"},        // not a valid encoding: re-encoded
      {"http://h/caf%C3%A9", "/caf\u00e9", "/caf%C3%A9"},
      {"http://h/a;b,c=d@e", "/a;b,c=d@e", "/a;b,c=d@e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = Parse(c.in);
    ASSERT_TRUE(u) << u.error().message();
    EXPECT_EQ(u->Path, c.path);
    EXPECT_EQ(u->EscapedPath(), c.escaped);
    EXPECT_EQ(u->String(), "http://h" + c.escaped);
  }
}

// A path that begins with "//" but has no authority in front of it must
// not come back as one: rebuilt, it would name a host.
TEST(URLParse, APathNeverReadsBackAsAnAuthority) {
  struct Case {
    std::string in, rebuilt;
  };
  const std::vector<Case> cases = {
      {"/%2Fevil.example/x ", "/.//evil.example/x%20"},
      {"http:/%2Fevil.example/x ", "http:/.//evil.example/x%20"},
      {"/%2Fa%2Fb", "/%2Fa%2Fb"},  // kept as written: no "//" in the text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = Parse(c.in);
    ASSERT_TRUE(u) << u.error().message();
    EXPECT_EQ(u->String(), c.rebuilt);
    auto again = Parse(u->String());
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->Host, "");
    EXPECT_EQ(again->String(), c.rebuilt);
  }
}

TEST(URLParse, BadInputIsAnErrorMessage) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {":foo", R"(parse ":foo": missing protocol scheme)"},
      {"http://[::1", R"(parse "http://[::1": missing ']' in host)"},
      {"http://host:port/", R"(parse "http://host:port/": invalid port ":port" after host)"},
      {"http://[::1]x/", R"(parse "http://[::1]x/": invalid port "x" after host)"},
      {"http://host/%zz", R"(parse "http://host/%zz": invalid URL escape "%zz")"},
      {"http://host/%4", R"(parse "http://host/%4": invalid URL escape "%4")"},
      {"http://host/%", R"(parse "http://host/%": invalid URL escape "%")"},
      {"http://ho st/", R"(parse "http://ho st/": invalid character " " in host name)"},
      {"http://exa%41mple.com/", R"(parse "http://exa%41mple.com/": invalid URL escape "%41")"},
      {"http://us er@host/", R"(parse "http://us er@host/": net/url: invalid userinfo)"},
      {"http://u%zz@host/", R"(parse "http://u%zz@host/": invalid URL escape "%zz")"},
      {"1a:b", R"(parse "1a:b": first path segment in URL cannot contain colon)"},
      {"http://host\n/", R"(parse "http://host\n/": net/url: invalid control character in URL)"},
      {"http://host/\x7f", R"(parse "http://host/\x7f": net/url: invalid control character in URL)"},
      {std::string("http://h\0st", 11),
       R"(parse "http://h\x00st": net/url: invalid control character in URL)"},
      // A fragment error names the whole text; other errors the part before "#".
      {"http://host/#%zz", R"(parse "http://host/#%zz": invalid URL escape "%zz")"},
      {"http://[::1#x", R"(parse "http://[::1": missing ']' in host)"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(text::Quote(in));
    auto u = Parse(in);
    ASSERT_FALSE(u) << u->String();
    EXPECT_EQ(u.error().message(), want);
  }
}

TEST(URLParse, APasswordNeverReachesAnErrorMessage) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://user:s3cret@host:bad/", R"(parse "http://user:xxxxx@host:bad/": invalid port ":bad" after host)"},
      {"https://u:p%zz@host/", R"(parse "https://u:xxxxx@host/": invalid URL escape "%zz")"},
      {"//u:pw@[::1/x", R"(parse "//u:xxxxx@[::1/x": missing ']' in host)"},
      // No password, nothing to hide.
      {"http://user:@host:bad/", R"(parse "http://user:@host:bad/": invalid port ":bad" after host)"},
      {"http://user@host:bad/", R"(parse "http://user@host:bad/": invalid port ":bad" after host)"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    auto u = Parse(in);
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().message(), want);
  }
  auto ok = Parse("http://user:s3cret@host/v1");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->Redacted(), "http://user:xxxxx@host/v1");
  EXPECT_EQ(ok->String(), "http://user:s3cret@host/v1");
  EXPECT_EQ(Parse("http://@host/")->Redacted(), "http://@host/");
}

TEST(URLParse, OddBytesNeverCrash) {
  // Every short combination of the bytes that steer the splitter.
  const std::string alphabet = ":/?#[]@%2a";
  std::vector<std::string> inputs = {""};
  for (int len = 0; len < 4; ++len) {
    std::vector<std::string> next;
    for (const auto& s : inputs)
      for (char c : alphabet) next.push_back(s + c);
    inputs.insert(inputs.end(), next.begin(), next.end());
  }
  for (const auto& s : inputs) {
    auto u = Parse("h" + s);
    if (u) (void)u->String();
    auto v = Parse(s);
    if (v) {
      (void)v->Hostname();
      (void)v->Port();
    }
  }
}

TEST(URLEscape, PercentDecoding) {
  EXPECT_EQ(PathUnescape("a%20b+c%2F").value(), "a b+c/");
  EXPECT_EQ(QueryUnescape("a%20b+c").value(), "a b c");
  EXPECT_EQ(QueryUnescape("%e2%82%ac").value(), "\u20ac");
  auto bad = QueryUnescape("50%");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), R"(invalid URL escape "%")");
  ASSERT_FALSE(PathUnescape("%g0"));
}

TEST(URLEscape, Encoding) {
  EXPECT_EQ(QueryEscape("a+b/c?d=e&f~g.h_i-j*k l\u00e9"),
            "a%2Bb%2Fc%3Fd%3De%26f~g.h_i-j%2Ak+l%C3%A9");
  EXPECT_EQ(PathEscape("a b/c;d"), "a%20b%2Fc%3Bd");
}

TEST(URLForm, EncodesKeysInByteOrder) {
  EXPECT_EQ(Encode({}), "");
  EXPECT_EQ(Encode({{"device_label", {"tavrin on my-host"}}, {"client_id", {"tavrin-cli"}}}),
            "client_id=tavrin-cli&device_label=tavrin+on+my-host");
  // Upper case sorts before lower case and both before non-ASCII bytes;
  // the values of one key keep their order.
  EXPECT_EQ(Encode({{"\u00e9", {"x"}}, {"z", {"2", "1"}}, {"Z", {"a&b=c"}}}),
            "Z=a%26b%3Dc&z=2&z=1&%C3%A9=x");
}

TEST(URLForm, ParseQuery) {
  auto v = ParseQuery("a=1&b=x+y&a=3&c&&d=%21");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (Values{{"a", {"1", "3"}}, {"b", {"x y"}}, {"c", {""}}, {"d", {"!"}}}));
  EXPECT_EQ(Encode(*v), "a=1&a=3&b=x+y&c=&d=%21");
  ASSERT_FALSE(ParseQuery("a=1;b=2"));
  ASSERT_FALSE(ParseQuery("a=%zz"));
}

}  // namespace
}  // namespace tavrin::url
