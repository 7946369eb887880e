#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrin::text {
namespace {

struct DecodeCase {
  std::string in;
  char32_t rune;
  std::size_t size;
};

TEST(TextDecode, FirstRuneOfWellFormedAndBrokenInput) {
  const std::vector<DecodeCase> cases = {
      {"", RuneError, 0},
      {"a", 'a', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xEF\xBF\xBD", RuneError, 3},  // a real U+FFFD is three bytes
      {"\x80", RuneError, 1},          // stray continuation
      {"\xC0\x80", RuneError, 1},      // overlong NUL
      {"\xE0\x80\xAF", RuneError, 1},  // overlong "/"
      {"\xED\xA0\x80", RuneError, 1},  // surrogate U+D800
      {"\xF4\x90\x80\x80", RuneError, 1},  // above U+10FFFF
      {"\xF5\x80\x80\x80", RuneError, 1},
      {"\xE2\x82", RuneError, 1},      // cut off
      {"\xE2\x82" "A", RuneError, 1},  // broken by ASCII
      {"\xFF", RuneError, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Quote(c.in));
    Decoded d = DecodeRune(c.in);
    EXPECT_EQ(d.rune, c.rune);
    EXPECT_EQ(d.size, c.size);
  }
}

TEST(TextDecode, LastRune) {
  EXPECT_EQ(DecodeLastRune("a\xE2\x82\xAC").rune, 0x20ACu);
  EXPECT_EQ(DecodeLastRune("a\xE2\x82\xAC").size, 3u);
  EXPECT_EQ(DecodeLastRune("\xE2\x82").size, 1u);  // cut-off tail is one bad byte
  EXPECT_EQ(DecodeLastRune("\xE2\x82").rune, RuneError);
  EXPECT_EQ(DecodeLastRune("ab\x80\x80\x80\x80").size, 1u);
  EXPECT_EQ(DecodeLastRune("").size, 0u);
}

TEST(TextDecode, EveryInvalidByteIsOneCharacter) {
  const std::string s = "a\xE2\x82\xC0\x80\xF0\x9F\x98\x80z";
  std::vector<char32_t> runes;
  std::vector<std::size_t> offsets;
  for (RuneAt c : Runes(s)) {
    runes.push_back(c.rune);
    offsets.push_back(c.offset);
  }
  EXPECT_EQ(runes, (std::vector<char32_t>{'a', RuneError, RuneError, RuneError, RuneError,
                                           0x1F600, 'z'}));
  EXPECT_EQ(offsets, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 9}));
  EXPECT_EQ(RuneCount(s), 7u);
  EXPECT_FALSE(ValidUTF8(s));
  EXPECT_EQ(ToValidUTF8(s), "a\uFFFD\uFFFD\uFFFD\uFFFD\U0001F600z");
  EXPECT_TRUE(ValidUTF8(ToValidUTF8(s)));
  EXPECT_TRUE(ValidUTF8("h\u00e9llo \U0001F600"));
}

TEST(TextEncode, RunesRoundTripAndInvalidOnesBecomeReplacement) {
  for (char32_t r : {char32_t{0}, char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF},
                     char32_t{0x800}, char32_t{0xFFFF}, char32_t{0x10000}, MaxRune}) {
    SCOPED_TRACE(static_cast<unsigned>(r));
    const std::string s = EncodeRune(r);
    Decoded d = DecodeRune(s);
    EXPECT_EQ(d.rune, r);
    EXPECT_EQ(d.size, s.size());
  }
  EXPECT_EQ(EncodeRune(0xD800), "\uFFFD");
  EXPECT_EQ(EncodeRune(0x110000), "\uFFFD");
}

TEST(TextCategories, MatchUnicodeGeneralCategories) {
  struct Case {
    char32_t r;
    bool letter, mark, number, punct, symbol, control, format, space, print;
  };
  // r        L  M  N  P  S  Cc Cf sp print
  const std::vector<Case> cases = {
      {'a', 1, 0, 0, 0, 0, 0, 0, 0, 1},
      {0x4E2D, 1, 0, 0, 0, 0, 0, 0, 0, 1},   // CJK
      {0x0301, 0, 1, 0, 0, 0, 0, 0, 0, 1},   // combining acute
      {'7', 0, 0, 1, 0, 0, 0, 0, 0, 1},
      {0x2167, 0, 0, 1, 0, 0, 0, 0, 0, 1},   // roman numeral (Nl)
      {'!', 0, 0, 0, 1, 0, 0, 0, 0, 1},
      {'+', 0, 0, 0, 0, 1, 0, 0, 0, 1},
      {0x1F600, 0, 0, 0, 0, 1, 0, 0, 0, 1},  // emoji
      {0xFFFD, 0, 0, 0, 0, 1, 0, 0, 0, 1},
      {' ', 0, 0, 0, 0, 0, 0, 0, 1, 1},
      {'\t', 0, 0, 0, 0, 0, 1, 0, 1, 0},
      {0x1B, 0, 0, 0, 0, 0, 1, 0, 0, 0},
      {0x7F, 0, 0, 0, 0, 0, 1, 0, 0, 0},
      {0x85, 0, 0, 0, 0, 0, 1, 0, 1, 0},     // NEL: a control and a space
      {0x9B, 0, 0, 0, 0, 0, 1, 0, 0, 0},     // C1 control
      {0xA0, 0, 0, 0, 0, 0, 0, 0, 1, 0},     // no-break space
      {0xAD, 0, 0, 0, 0, 0, 0, 1, 0, 0},     // soft hyphen
      {0x200B, 0, 0, 0, 0, 0, 0, 1, 0, 0},   // zero width space
      {0x200E, 0, 0, 0, 0, 0, 0, 1, 0, 0},
      {0x202E, 0, 0, 0, 0, 0, 0, 1, 0, 0},
      {0x2066, 0, 0, 0, 0, 0, 0, 1, 0, 0},
      {0xFEFF, 0, 0, 0, 0, 0, 0, 1, 0, 0},
      {0x2028, 0, 0, 0, 0, 0, 0, 0, 1, 0},
      {0x2029, 0, 0, 0, 0, 0, 0, 0, 1, 0},
      {0x3000, 0, 0, 0, 0, 0, 0, 0, 1, 0},
      {0xE000, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // private use
      {0x0378, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // unassigned
      {0xD800, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // surrogate
      {0x110000, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.r));
    EXPECT_EQ(IsLetter(c.r), c.letter);
    EXPECT_EQ(IsMark(c.r), c.mark);
    EXPECT_EQ(IsNumber(c.r), c.number);
    EXPECT_EQ(IsPunct(c.r), c.punct);
    EXPECT_EQ(IsSymbol(c.r), c.symbol);
    EXPECT_EQ(IsControl(c.r), c.control);
    EXPECT_EQ(IsFormat(c.r), c.format);
    EXPECT_EQ(IsSpace(c.r), c.space);
    EXPECT_EQ(IsPrint(c.r), c.print);
  }
  EXPECT_TRUE(IsGraphic(0xA0));
  EXPECT_FALSE(IsGraphic(0x2028));
  EXPECT_TRUE(IsDigit(0x0663));  // Arabic-Indic three
  EXPECT_FALSE(IsDigit(0x2167));
}

TEST(TextTrimSpace, TrimsUnicodeSpaceOnlyAtTheEnds) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\u00a0\u2003x\u3000\u2029", "x"},
      {"\u0085x\u1680", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero width space is a format character
      {"\xff x \xff", "\xff x \xff"},      // invalid bytes stop the trimming
      {" \xff ", "\xff"},
      {"\U0001F600 ", "\U0001F600"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(Quote(in));
    EXPECT_EQ(TrimSpace(in), want);
  }
}

TEST(TextCase, SimpleUnicodeMappingAndAsciiOnlyVariants) {
  EXPECT_EQ(ToLower("HeLLo \u00c9\u03a3\u0130"), "hello \u00e9\u03c3i");
  EXPECT_EQ(ToUpper("stra\u00dfe \u00e9"), "STRA\u00dfE \u00c9");  // no ß -> SS: simple mapping
  EXPECT_EQ(ToLower("A\xff" "B"), "a\uFFFD" "b");
  EXPECT_EQ(AsciiLower("ABC\u00c9\xff"), "abc\u00c9\xff");
  EXPECT_EQ(AsciiUpper("abc\u00e9"), "ABC\u00e9");
  EXPECT_EQ(ToLower(char32_t{0x212A}), char32_t{'k'});  // Kelvin sign
}

TEST(TextCase, EqualFold) {
  EXPECT_TRUE(EqualFold("Go", "GO"));
  EXPECT_TRUE(EqualFold("\u00c9t\u00e9", "\u00e9T\u00c9"));
  EXPECT_TRUE(EqualFold("\u212a", "k"));
  EXPECT_TRUE(EqualFold("\u03a3", "\u03c2"));  // capital sigma and final sigma
  EXPECT_FALSE(EqualFold("a", "ab"));
  EXPECT_FALSE(EqualFold("a", "b"));
  EXPECT_TRUE(AsciiEqualFold("LocalHost", "localhost"));
  EXPECT_FALSE(AsciiEqualFold("\u00c9", "\u00e9"));
}

TEST(TextQuote, EscapesLikeTheClassicDoubleQuotedForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1b\x7f", 4), R"("\x00\x01\x1b\x7f")"},
      {"\xff\xc3", R"("\xff\xc3")"},                 // invalid bytes
      {"\xE2\x82", R"("\xe2\x82")"},                 // cut-off sequence, byte by byte
      {"h\u00e9llo \U0001F600 \u4e2d", "\"h\u00e9llo \U0001F600 \u4e2d\""},
      {"\uFFFD", "\"\uFFFD\""},                      // a real U+FFFD is printable
      {"\u0085\u00a0\u00ad", R"("\u0085\u00a0\u00ad")"},
      {"\u200b\u202e\u2028\ufeff", R"("\u200b\u202e\u2028\ufeff")"},
      {"\U000E0001\U0010FFFF", R"("\U000e0001\U0010ffff")"},
      {"'", R"("'")"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(want);
    EXPECT_EQ(Quote(in), want);
  }
}

}  // namespace
}  // namespace tavrin::text
