// The single-pass parser must agree with the event parser wherever it
// answers: same tree, same raw texts, same end offset; and it must give up
// on everything the event parser refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/json_internal.hpp"

namespace tavrin::json {
namespace {

// Walks both trees in step, taking the shape from a, so b must hold the same kinds of value and at
// least as many elements at each level.
bool SameRaw(const Value& a, const Value& b) {
  if (a.raw() != b.raw()) return false;
  if (const Array* x = a.asArray()) {
    const Array* y = b.asArray();
    for (std::size_t i = 0; i < x->size(); ++i)
      if (!SameRaw((*x)[i], (*y)[i])) return false;
  }
  if (const Object* x = a.asObject()) {
    // Members are paired by position and only their values are compared here; the keys are left to
    // the == check in Agree.
    auto it = b.asObject()->begin();
    for (const auto& [k, v] : *x)
      if (!SameRaw(v, (it++)->second)) return false;
  }
  return true;
}

// Runs both parsers on `text`; returns whether the direct one answered.
bool Agree(const std::string& text) {
  SCOPED_TRACE(text);
  // Becomes true when the direct parser answers in either keepRaw pass; the filtered run further
  // down does not count towards it.
  bool answered = false;
  for (bool keepRaw : {false, true}) {
    std::size_t directEnd = 0, eventsEnd = 0;
    auto direct = detail::ParseDirect(text, keepRaw, &directEnd);
    auto events = detail::ParseWithEvents(text, keepRaw, &eventsEnd);
    if (!events) {
      EXPECT_FALSE(direct.has_value()) << "accepted what the event parser refuses: " << events.error().message();
      continue;
    }
    // Giving up on text the event parser reads is allowed, so it is no failure and only leaves
    // answered as it was.
    if (!direct) continue;
    answered = true;
    EXPECT_TRUE(*direct == *events);
    EXPECT_TRUE(SameRaw(*direct, *events));
    EXPECT_EQ(directEnd, eventsEnd);
  }
  // Members left out are still checked: the verdict is the event parser's,
  // and what is kept is what it reads, less those members.
  const KeepMember keep = [](std::string_view key) { return !key.starts_with('a'); };
  std::size_t directEnd = 0, eventsEnd = 0;
  auto direct = detail::ParseDirect(text, false, &directEnd, keep);
  auto events = detail::ParseWithEvents(text, false, &eventsEnd);
  if (!events) {
    EXPECT_FALSE(direct.has_value()) << "left out and accepted what the event parser refuses";
  } else if (direct) {
    // Only members of the root object are erased, so the filter is expected to stop at the top
    // level: {"b": {"a": 1}, "aa": 2} must come back as {"b": {"a": 1}}. A root that is no object
    // stays whole.
    Value want = *events;
    if (Object* o = want.asObject()) EraseIf(*o, [&](const auto& m) { return !keep(m.first); });
    EXPECT_TRUE(*direct == want);
    EXPECT_EQ(directEnd, eventsEnd);
  }
  // The public entry point must give the same verdict, and the same error message, with the filter
  // as without it.
  auto viaParse = Parse(text, {.keepMember = keep});
  auto whole = Parse(text);
  EXPECT_EQ(viaParse.has_value(), whole.has_value());
  if (!whole) {
    EXPECT_EQ(viaParse.error().message(), whole.error().message());
  }
  return answered;
}

TEST(JsonDirectParse, AnswersPlainDocumentsAsTheEventParserDoes) {
  // Each text must be answered, not just agreed on. Some go on after a complete value, as "truex"
  // and "0 1" do: the parsers report where the value ended instead of insisting on the end of the
  // text.
  const std::vector<std::string> plain = {
      R"({"a": [1, -0.5e+3, 0, "x\"y\\u0041", true, null], "b": {"c": {}, "d": [[]]}, "a": 12})",
      "\xEF\xBB\xBF {\"bom\": 1}",
      R"(  [ 1 , 2 ,{ "k" : [ ] } ]  )",
      R"("esc \b\f\n\r\t\/ \u0000 \u00e9 \u20ac \u007f")",
      "\"DEL \x7f and UTF-8 \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"",
      R"({"dup": 1, "dup": {"x": 2}})",
      "1234567890123456789012345",  // too long for 64 bits: a double
      "-0", "0.000001", "1E+2", "truex", "0 1", "01", "{} trailing", "null",
      R"({"a": {"x": ["s\u00e9 \"q\" \/", 1.5, {"y": null, "a": 2}]}, "b": [1], "aa": "", "a": [], "c": "k"})",
  };
  for (const std::string& text : plain) EXPECT_TRUE(Agree(text)) << text;
}

TEST(JsonDirectParse, LeavesHardOrBrokenTextToTheEventParser) {
  // Not all of these are invalid: the surrogate pair and 1e-400 are readable JSON that the direct
  // parser leaves alone.
  const std::vector<std::string> cases = {
      R"("\ud83d\ude00")", R"("\ud800")", R"("\udc00 x")", "1e400", "-1e400", "1e-400",
      std::string(400, '9'), "\"ctrl \x01\"", "\"tab\there\"", R"("bad \x escape")", R"("\u12")",
      "-", "1.", "1e", "+1", ".5", "[1,]", "{,}", R"({"a"})", R"({"a":})", R"({"a" 1})",
      "[1 2]", "tru", "nul", "[", "{", "\"open", "\xEF\xBB\xBF", "]", "{\"a\":1,}",
      std::string(MaxDepth + 1, '[') + std::string(MaxDepth + 1, ']'),
      // The same faults inside a member that is left out.
      "{\"a\":\"ctrl \x01\"}", R"({"a":"\ud800"})", R"({"a":1e400})", R"({"a":[1,]})", R"({"a":"\u12"})",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    // The result is ignored, but the call matters: its filtered run drops keys starting with 'a',
    // which is what tests the faults inside left-out members.
    Agree(text);
    EXPECT_FALSE(detail::ParseDirect(text, false, nullptr).has_value());
  }
}

TEST(JsonDirectParse, AgreesOnRandomEdits) {
  const std::string seed =
      R"({"a": [1, -0.5e+3, 0, "x\"y\\u0041\u00e9", true, null], "b": {"c": {}, "d": [[]]}, "n": 12.50})";
  const std::string alphabet = "{}[]\":,. \n\t-+0123456789eEtrufalsn\\/u";
  // A fixed start value gives the same texts on every run, so a failure can be repeated.
  std::uint32_t state = 424242;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after very few steps, and the draws are reduced by
    // small moduli, so they are shifted out.
    return state >> 8;
  };
  // Agree also passes when the direct parser gives up, so the answers are counted separately.
  int answered = 0;
  for (int round = 0; round < 5000; ++round) {
    std::string text = seed;
    const int edits = 1 + static_cast<int>(next() % 3);
    for (int e = 0; e < edits; ++e) {
      // The offset may equal the size: an insertion then appends, while erasing and overwriting do
      // nothing.
      const std::size_t at = next() % (text.size() + 1);
      const char c = alphabet[next() % alphabet.size()];
      switch (next() % 3) {
        case 0: text.insert(at, 1, c); break;
        case 1: if (at < text.size()) text.erase(at, 1); break;
        default: if (at < text.size()) text[at] = c; break;
      }
    }
    if (Agree(text)) ++answered;
    // Stops at the first failing text, so that one bug does not flood the log with thousands of
    // reports.
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(answered, 200);  // the direct path must really be exercised
}

}  // namespace
}  // namespace tavrin::json
