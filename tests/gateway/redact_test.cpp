#include <gtest/gtest.h>

#include <string>

#include "base/text.hpp"
#include "gateway/redact.hpp"

namespace tavrin::gateway {
namespace {

TEST(SanitizeText, KeepsVisibleTextAndDropsInvisibleCharacters) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Hello, world! 123 ¿ü? €", "Hello, world! 123 ¿ü? €"},
      {"emoji \xF0\x9F\x98\x80 ok", "emoji \xF0\x9F\x98\x80 ok"},
      {"a\tb\nc\rd", "abcd"},
      {"\x1b[31mred\x1b[0m", "[31mred[0m"},
      {"del\x7f", "del"},
      {"c1\xC2\x85\xC2\x9B", "c1"},                    // U+0085, U+009B
      {"z\xE2\x80\x8Bw\xE2\x80\x8E", "zw"},            // U+200B, U+200E
      {"\xE2\x80\xAE" "evil\xE2\x81\xA6", "evil"},     // U+202E, U+2066
      {"\xEF\xBB\xBF" "bom", "bom"},                   // U+FEFF
      {"soft\xC2\xADhyphen", "softhyphen"},            // U+00AD
      {"l\xE2\x80\xA8p\xE2\x80\xA9", "lp"},            // U+2028, U+2029
      {"nb\xC2\xA0sp", "nbsp"},                        // U+00A0
      {"bad\xFF" "byte", "bad\xEF\xBF\xBD" "byte"},    // invalid byte -> U+FFFD
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(text::Quote(c.in));
    const std::string got = SanitizeText(c.in);
    EXPECT_EQ(got, c.want);
    EXPECT_TRUE(text::ValidUTF8(got));
  }
}

TEST(CapAtRuneStart, CutsOnlyAtCharacterBoundaries) {
  const std::string ascii(200, 'a');
  EXPECT_EQ(SanitizeTextCapped(ascii, 128), ascii.substr(0, 128));
  EXPECT_EQ(CapAtRuneStart("short", 128), "short");
  EXPECT_EQ(CapAtRuneStart("abc", 0), "");
  EXPECT_EQ(CapAtRuneStart("abc", -5), "");

  // 127 ASCII bytes, then a 3-byte character spanning bytes 128-130.
  const std::string straddle = std::string(127, 'x') + "\xE2\x82\xAC" + "tail";
  const std::string cut = SanitizeTextCapped(straddle, 128);
  EXPECT_EQ(cut, std::string(127, 'x'));
  EXPECT_TRUE(text::ValidUTF8(cut));
  // A 4-byte character cut after its first byte.
  EXPECT_EQ(CapAtRuneStart("ab\xF0\x9F\x98\x80", 3), "ab");
  EXPECT_EQ(CapAtRuneStart("ab\xF0\x9F\x98\x80", 6), "ab\xF0\x9F\x98\x80");
}

TEST(CleanServerText, RedactsSecretAndTokenShapedText) {
  const std::string secret = "tvk_live_mysecretkey123";
  const std::string in = "key " + secret + " session tvs_abcDEF-123_x other tvk_zzzzzz end";
  EXPECT_EQ(CleanServerText(in, secret, 512),
            "key [REDACTED] session [REDACTED] other [REDACTED] end");

  // Three allowed characters after a prefix are not a token.
  EXPECT_EQ(CleanServerText("tvs_abc tvk_ab- x", "", 512), "tvs_abc tvk_ab- x");
  // Without a secret the patterns still apply; matches run as long as
  // possible and may start anywhere (no word boundary).
  EXPECT_EQ(CleanServerText("xtvs_aaaa.b", "", 512), "x[REDACTED].b");
  // A secret that is not token-shaped is redacted on its own.
  EXPECT_EQ(CleanServerText("pw=hunter22!", "hunter22", 512), "pw=[REDACTED]!");
}

TEST(CleanServerText, RedactsBeforeCuttingAndMatchesSanitisedSecret) {
  // Cutting first would leave "tvs_ab" visible; redaction comes first.
  EXPECT_EQ(CleanServerText("abc tvs_abcdefgh", "", 8), "abc [RED");
  EXPECT_EQ(CleanServerText("abcd tvs_abcdefgh", "", 6), "abcd [");
  // Control characters between the secret's characters cannot hide it.
  EXPECT_EQ(CleanServerText("s\x1bx3cr3t!", "sx3cr3t", 64), "[REDACTED]!");
  EXPECT_EQ(CleanServerText("\x1b]0;title\x07" "ok", "", 64), "]0;titleok");
}

TEST(RedactKey, ReplacesSecretAndDropsTheCause) {
  const Error cause("Get \"http://h/me?k=tvk_secret\": refused tvk_secret");
  const Error red = RedactKey(cause, "tvk_secret");
  EXPECT_EQ(red.message(), "Get \"http://h/me?k=[REDACTED]\": refused [REDACTED]");
  EXPECT_FALSE(red.is(cause));
  EXPECT_TRUE(RedactKey(cause, "").is(cause));
}

TEST(ErrSnippet, TrimsCleansAndCaps) {
  EXPECT_EQ(ErrSnippet("  \n\t oops \r\n", ""), "oops");
  EXPECT_EQ(ErrSnippet("", "s"), "");
  EXPECT_EQ(ErrSnippet(std::string(10000, 'y'), "").size(), 512u);
  // Only the first 8192 bytes are looked at: trailing text beyond them does
  // not count, so a snippet of leading white space stays empty.
  EXPECT_EQ(ErrSnippet(std::string(8192, ' ') + "late", ""), "");
}

}  // namespace
}  // namespace tavrin::gateway
