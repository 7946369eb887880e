/*
 * Checks the text rules for credentials, form bodies, bearer headers and escaped output by
 * comparing exact results for chosen inputs. The credential checks run over tables whose cases sit
 * on both sides of each length limit, and freshly issued tokens are fed back into the same form
 * check. Each test keeps its inputs in locals, so the order of the tests does not matter.
 */
#include "secrets.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "wire.hpp"

namespace tavrin::devgateway {
namespace {

TEST(CredentialForms, LiveKeysAndSessionTokens) {
  struct Case {
    std::string text;
    bool live_key;
    bool session;
  };
  const std::string s32(32, 'a');
  // Both ends of each range are covered: a live key takes 16 to 128 characters after its prefix,
  // so 15 and 129 fail, and a session token takes 32 to 128.
  const Case cases[] = {
      {std::string(kDemoKey), true, false},
      {"tvk_live_" + std::string(16, 'x'), true, false},
      {"tvk_live_" + std::string(15, 'x'), false, false},
      {"tvk_live_" + std::string(128, 'x'), true, false},
      {"tvk_live_" + std::string(129, 'x'), false, false},
      {"tvk_live_abcdefghijklmnop.", false, false},
      {"tvk_live_abcdefghijklmnop\n", false, false},
      {"tvk_test_abcdefghijklmnopqr", false, false},
      {"TVK_LIVE_abcdefghijklmnopqr", false, false},
      {"tvs_" + s32, false, true},
      {"tvs_" + std::string(31, 'a'), false, false},
      {"tvs_" + std::string(128, 'Z'), false, true},
      {"tvs_" + std::string(129, 'Z'), false, false},
      {"tvs_" + s32 + " ", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Both checks run on each text, so a value accepted as one kind is also shown not to pass as
    // the other.
    EXPECT_EQ(IsWellFormedLiveKey(c.text), c.live_key);
    EXPECT_EQ(IsSessionTokenForm(c.text), c.session);
  }
}

TEST(CredentialForms, IssuedValuesHaveTheirFormAndDiffer) {
  std::set<std::string> tokens, codes;
  for (int i = 0; i < 50; ++i) {
    std::string token = NewSessionToken();
    EXPECT_TRUE(IsSessionTokenForm(token)) << token;
    tokens.insert(token);
    std::string code = NewUserCode();
    // Fatal on purpose, because the next lines index into the code.
    ASSERT_EQ(code.size(), 9u) << code;
    EXPECT_EQ(code[4], '-');
    for (std::size_t k = 0; k < code.size(); ++k) {
      if (k != 4) {
        EXPECT_NE(std::string_view("BCDFGHJKLMNPQRSTVWXZ").find(code[k]), std::string_view::npos) << code;
      }
    }
    codes.insert(code);
  }
  EXPECT_EQ(tokens.size(), 50u);
  // Eight places of 20 letters make a repeat among fifty codes very unlikely but not impossible,
  // so up to four are tolerated.
  EXPECT_GT(codes.size(), 45u);
  // 32 bytes are 256 bits, which need 43 characters of six bits each when no padding is added.
  EXPECT_EQ(RandomBase64URL(32).size(), 43u);
}

TEST(RedactCredential, ShowsOnlyEndsOfLongSecrets) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"tvk_live_short", "…"},
      {"0123456789abcde", "…"},              // 15 characters
      {"0123456789abcdef", "0123…ef"},       // 16 characters
      {std::string(kDemoKey), "tvk_…00"},
      {"ééééééééééééééé", "…"},              // 15 code points, 30 bytes
      {"éééééééééééééééé", "éééé…éé"},       // 16 code points
      {"\x1b[2Jabcdefghijklmno\x07", "?[2J…o?"},  // escapes never reach the log
  };
  for (const auto& [secret, want] : cases) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(RedactCredential(secret), want);
  }
}

TEST(Wire, ParseFormDecodesAndRejectsBrokenEscapes) {
  // Of the two values for x the first one wins, and the empty pair between the ampersands does not
  // make the form invalid.
  auto form = ParseForm("client_id=tavrinhq-cli&device_label=tavrin+on+my%20box&grant_type=urn%3Aietf&x=1&x=2&&flag");
  ASSERT_TRUE(form);
  EXPECT_EQ((*form)["client_id"], "tavrinhq-cli");
  EXPECT_EQ((*form)["device_label"], "tavrin on my box");
  EXPECT_EQ((*form)["grant_type"], "urn:ietf");
  EXPECT_EQ((*form)["x"], "1");
  EXPECT_EQ((*form)["flag"], "");
  for (const char* bad : {"a=%", "a=%4", "a=%zz", "%g1=b"}) {
    EXPECT_FALSE(ParseForm(bad)) << bad;
  }
}

TEST(Wire, BearerCredential) {
  EXPECT_EQ(BearerCredential("Bearer tvk_live_x"), "tvk_live_x");
  EXPECT_EQ(BearerCredential("bearer  tvs_abc "), "tvs_abc");
  EXPECT_FALSE(BearerCredential(""));
  EXPECT_FALSE(BearerCredential("Bearer "));
  EXPECT_FALSE(BearerCredential("Basic dXNlcjpwYXNz"));
  EXPECT_FALSE(BearerCredential("Bearertvk_live_x"));
}

TEST(Wire, EscapingForPagesAndLog) {
  EXPECT_EQ(HtmlEscape("<b a=\"1\">&'</b>"), "&lt;b a=&quot;1&quot;&gt;&amp;&#39;&lt;/b&gt;");
  // Escaping works byte by byte, so the two bytes of one UTF-8 letter come out as two escapes.
  EXPECT_EQ(LogSafe("/v1/me\x1b[31m\n\x7f\xc3\xa9"), "/v1/me\\x1b[31m\\x0a\\x7f\\xc3\\xa9");
}

}  // namespace
}  // namespace tavrin::devgateway
