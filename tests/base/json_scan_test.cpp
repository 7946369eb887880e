// Strings are scanned a word or a vector at a time and numbers already in
// their shortest form skip the double round trip; these cases put the bytes
// that matter at every offset around a word boundary and the numbers on
// either side of each shortcut.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/json.hpp"
#include "base/json_grammar.hpp"
#include "base/json_internal.hpp"

namespace tavrin::json {
namespace {

struct Piece {
  std::string raw;      // the byte(s) inside the string value
  std::string encoded;  // what Encode writes for them (HTML escapes on)
};

const Piece kPieces[] = {
    {"\"", "\\\""},          {"\\", "\\\\"},      {"\n", "\\n"},
    {"\x01", "\\u0001"},     {"<", "\\u003c"},    {"&", "\\u0026"},
    {"\x7f", "\x7f"},        {"\xc3\xa9", "\xc3\xa9"}, {"\xe2\x80\xa8", "\\u2028"},
    {"\xff", "\\ufffd"},
};

TEST(JSONScan, SpecialBytesAtEveryOffsetAreEncodedAndParsedBack) {
  for (const Piece& p : kPieces) {
    for (std::size_t before = 0; before <= 17; ++before) {
      for (std::size_t after : {0, 1, 7, 8, 9}) {
        const std::string a(before, 'a');
        const std::string b(after, 'b');
        SCOPED_TRACE(testing::Message() << "piece " << testing::PrintToString(p.raw) << " at " << before
                                        << ", then " << after);
        auto text = Encode(Value::String(a + p.raw + b));
        ASSERT_TRUE(text.has_value());
        const std::string want = "\"" + a + p.encoded + b + "\"";
        EXPECT_EQ(*text, want);

        // Read back, the escapes give the text again; an invalid byte has
        // become U+FFFD.
        auto back = Parse(want);
        ASSERT_TRUE(back.has_value()) << back.error().message();
        EXPECT_EQ(back->stringOr("?"), a + (p.raw == "\xff" ? "\xef\xbf\xbd" : p.raw) + b);
      }
    }
  }
}

TEST(JSONScan, RawBytesInsideParsedStringsAtEveryOffset) {
  for (std::size_t before = 0; before <= 17; ++before) {
    const std::string a(before, 'a');
    SCOPED_TRACE(before);
    // Multi-byte UTF-8 and an invalid byte as they stand in the file.
    EXPECT_EQ(Parse("\"" + a + "\xc3\xa9" + "\"")->stringOr("?"), a + "\xc3\xa9");
    EXPECT_EQ(Parse("\"" + a + "\xff" + "\"")->stringOr("?"), a + "\xef\xbf\xbd");
    // A control character inside a string is refused wherever it stands,
    // and so is a string that never closes.
    EXPECT_FALSE(Parse("\"" + a + "\x01" + "\"").has_value());
    EXPECT_FALSE(Parse("\"" + a).has_value());
    // The value ends at the first unescaped quote.
    auto obj = Parse("{\"" + a + "\":\"" + a + "\\\"" + a + "\"}");
    ASSERT_TRUE(obj.has_value());
    EXPECT_EQ(obj->get(a).stringOr("?"), a + "\"" + a);
  }
}

TEST(JSONScan, NumbersWrittenAsDoublesAroundTheIntegerShortcut) {
  const struct {
    const char* literal;
    const char* written;
  } cases[] = {
      {"0", "0"},
      {"-0", "-0"},
      {"7", "7"},
      {"-42", "-42"},
      {"123456789012345", "123456789012345"},
      {"-999999999999999", "-999999999999999"},
      {"1234567890123456", "1234567890123456"},
      {"12345678901234567", "12345678901234568"},
      {"100000000000000000000", "100000000000000000000"},
      {"1000000000000000000000", "1e+21"},
      {"1.50", "1.5"},
      {"1E2", "100"},
      {"0.000001", "0.000001"},
      {"0.0000001", "1e-7"},
      {"1.5e-7", "1.5e-7"},
      {"5e-324", "5e-324"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"-2.5e-300", "-2.5e-300"},
  };
  for (const auto& c : cases) {
    auto text = Encode(Value::NumberLiteral(c.literal), {.numbers = Numbers::Double});
    ASSERT_TRUE(text.has_value()) << c.literal;
    EXPECT_EQ(*text, c.written) << c.literal;
  }
  // Not numbers at all: refused in either mode, shortcut or not.
  for (const char* bad : {"007", "-", "", "1.", "+1", "NaN"}) {
    EXPECT_FALSE(Encode(Value::NumberLiteral(bad), {.numbers = Numbers::Double}).has_value()) << bad;
    EXPECT_FALSE(Encode(Value::NumberLiteral(bad)).has_value()) << bad;
  }
}

// The readers copy a literal they judge to be its own shortest double form
// instead of converting it; the judgement must never be wrong, and must
// hold for the usual decimals.
TEST(JSONScan, LiteralsJudgedShortestAreWhatTheDoubleFormWrites) {
  auto judged = [](const std::string& literal) {
    std::size_t i = 0;
    NumberShape shape;
    EXPECT_TRUE(ReadNumber(literal, i, shape)) << literal;
    EXPECT_EQ(i, literal.size()) << literal;
    return shape.shortest;
  };
  const struct {
    const char* literal;
    bool shortest;
  } cases[] = {
      {"0", true},         {"-0", true},          {"123456789012345", true},  {"1234567890123456", false},
      {"0.5", true},       {"-0.25", true},       {"0.50", false},            {"-0.0", false},
      {"12.125", true},    {"0.000001", true},    {"0.0000015", true},        {"0.0000001", false},
      {"1e5", false},      {"1.5E-7", false},     {"0.123456789012345", true}, {"0.1234567890123456", false},
      {"1234567.12345678", true}, {"1234567.123456789", false}, {"0.30000000000000004", false},
  };
  for (const auto& c : cases) EXPECT_EQ(judged(c.literal), c.shortest) << c.literal;

  std::mt19937 rng(20261219);
  auto digits = [&](std::size_t n, bool lead) {
    std::string d;
    for (std::size_t k = 0; k < n; ++k) d += static_cast<char>('0' + (k == 0 && lead ? 1 + rng() % 9 : rng() % 10));
    return d;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string literal = rng() % 4 == 0 ? "-" : "";
    literal += rng() % 3 == 0 ? "0" : digits(1 + rng() % 12, true);
    if (rng() % 4 != 0) literal += "." + std::string(rng() % 8, '0') + digits(1 + rng() % 10, false);
    if (!judged(literal)) continue;
    auto d = detail::LiteralToDouble(literal);
    ASSERT_TRUE(d.has_value()) << literal;
    EXPECT_EQ(FormatNumber(*d), literal);
  }
}

TEST(JSONScan, MovingIntoAnEmptyContainerOrAScalarKeepsTheSource) {
  auto doc = Parse(R"({"a":{"b":[1,{"c":"d"}]},"e":[]})");
  ASSERT_TRUE(doc.has_value());
  Value target(Array{});
  target = std::move(*doc->find("a"));
  EXPECT_EQ(*Encode(target), R"({"b":[1,{"c":"d"}]})");
  Value scalar = Value::String("x");
  scalar = std::move(target);
  EXPECT_EQ(*Encode(scalar), R"({"b":[1,{"c":"d"}]})");
  // A value moved into from inside its own tree.
  scalar = std::move(*scalar.find("b"));
  EXPECT_EQ(*Encode(scalar), R"([1,{"c":"d"}])");
}

}  // namespace
}  // namespace tavrin::json
