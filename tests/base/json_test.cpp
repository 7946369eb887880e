/*
 * Tests the JSON library from text to tree and back: parsing under different rules for what may
 * follow the value, reading and editing the resulting Value, and writing it out again. Many tests
 * walk a table and compare the compact encoding of a result with a literal, so a fault in the
 * encoder can also show up as a parsing failure. ObjectWriter and Compact are checked separately
 * because they keep keys in the order given, where Encode sorts them. The closing test edits a
 * seed document at random and holds the parser to the verdict and tree of nlohmann's parser. The
 * tests share no state.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json_internal.hpp"
#include "support/small_stack.hpp"

namespace tavrin::json {
namespace {

// Gives the compact text of a value for comparison. A failed encoding is recorded with EXPECT and
// yields "", because ASSERT cannot be used in a function that returns a value; the calling test
// goes on and its own comparison then fails as well.
std::string CompactOf(const Value& v) {
  auto s = Encode(v);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
  return s ? *s : "";
}

// ---------------------------------------------------------------------------
// Parsing

struct ParseCase {
  std::string input;
  // What may follow the first value. For "{} x", Ignore yields {}, Refuse fails and names the 'x',
  // and RefuseAsTrailingData fails with a fixed message. White space after the value is accepted
  // under the refusing policies too.
  Trailing trailing;
  std::string want;  // compact encoding, or "error: <substring>"
};

// Rows compare compact encodings, so they rely on three properties of the tree: keys come out
// sorted, the last of a repeated key wins, and numbers keep their source spelling, as 1.50 and
// 1E+2 do.
TEST(JsonParse, Table) {
  // The rows with leading zeros show where a number ends. In "01" the 0 is a complete value and
  // the 1 is trailing data, so "-01" under Ignore gives -0. Inside "[01]" the 1 stands where a
  // comma or bracket must come, which is a syntax error under any policy.
  const std::vector<ParseCase> cases = {
      {" {\"b\": [true, false, null], \"a\": \"x\"} \n", Trailing::Refuse, R"({"a":"x","b":[true,false,null]})"},
      {R"({"a":1,"a":{"b":2}})", Trailing::Refuse, R"({"a":{"b":2}})"},
      {"[1.50, -0, 1E+2, 0.000, 12345678901234567890123, -9223372036854775809]", Trailing::Refuse,
       "[1.50,-0,1E+2,0.000,12345678901234567890123,-9223372036854775809]"},
      {"1.5e-3", Trailing::Refuse, "1.5e-3"},
      {"123abc", Trailing::Ignore, "123"},
      {"1.5-3", Trailing::Ignore, "1.5"},
      {"{} x", Trailing::Ignore, "{}"},
      {"{\"a\":1}{\"a\":2}", Trailing::Ignore, R"({"a":1})"},
      {"[1] ]", Trailing::Ignore, "[1]"},
      {"\xEF\xBB\xBF {\"a\":1} ", Trailing::Refuse, R"({"a":1})"},
      {"\"s\\u00e9\\n\\ud83d\\ude00\"", Trailing::Refuse, "\"s\xc3\xa9\\n\xf0\x9f\x98\x80\""},
      // invalid UTF-8 in the input reads as U+FFFD
      {"\"a\xff" "b\"", Trailing::Refuse, "\"a\xef\xbf\xbd" "b\""},
      {"{\"k\xc3\":1}", Trailing::Refuse, "{\"k\xef\xbf\xbd\":1}"},
      // trailing data
      {"{} x", Trailing::Refuse, "error: invalid character 'x' after top-level value"},
      {"123abc", Trailing::Refuse, "error: invalid character 'a' after top-level value"},
      {"{}{}", Trailing::Refuse, "error: invalid character '{' after top-level value"},
      {"{} x", Trailing::RefuseAsTrailingData, "error: unexpected trailing data"},
      {"{}  \t\r\n", Trailing::RefuseAsTrailingData, "{}"},
      // a bad first value is reported as such, whatever the policy
      {"{\"a\" 1} x", Trailing::Ignore, "error: parse error"},
      {"{\"a\":}", Trailing::RefuseAsTrailingData, "error: syntax error"},
      // malformed documents
      {"", Trailing::Refuse, "error: unexpected end of JSON input"},
      {" \n\t", Trailing::Ignore, "error: unexpected end of JSON input"},
      {"{", Trailing::Refuse, "error: unexpected end of input"},
      {"[1,]", Trailing::Refuse, "error: syntax error"},
      {"{\"a\":1,}", Trailing::Refuse, "error: syntax error"},
      {"tru", Trailing::Refuse, "error: invalid literal"},
      {"'a'", Trailing::Refuse, "error: invalid literal"},
      {"// note\n{}", Trailing::Refuse, "error: invalid literal"},
      {"01", Trailing::Refuse, "error: invalid character '1' after top-level value"},
      {"-01", Trailing::Ignore, "-0"},
      {"[01]", Trailing::Refuse, "error: syntax error"},
      {"\"a\x01\"", Trailing::Refuse, "error: control character"},
      {"\"\\x\"", Trailing::Refuse, "error: "},
      {"1e400", Trailing::Refuse, "error: number overflow"},
      {"[\xff]", Trailing::Refuse, "error: "},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.input);
    auto v = Parse(c.input, ParseOptions{.trailing = c.trailing});
    // The prefix "error: " is 7 characters long, so substr(7) is the expected part of the message.
    // A row holding just the prefix searches for an empty string, which is found in any message:
    // such a row checks the refusal but leaves the wording open.
    if (c.want.starts_with("error: ")) {
      // gtest evaluates the streamed text only when the assertion fails, which here means that v
      // does hold a value, so dereferencing it is valid. The success branch below uses v.error()
      // in the same way.
      ASSERT_FALSE(v.has_value()) << CompactOf(*v);
      EXPECT_NE(v.error().message().find(c.want.substr(7)), std::string::npos) << v.error().message();
      // nlohmann starts its exception texts with a "json.exception" tag. Finding it here would
      // mean that a library message had been passed on as it was.
      EXPECT_EQ(v.error().message().find("json.exception"), std::string::npos) << v.error().message();
    } else {
      ASSERT_TRUE(v.has_value()) << v.error().message();
      EXPECT_EQ(CompactOf(*v), c.want);
    }
  }
}

TEST(JsonParse, ErrorIdentities) {
  // Callers tell these failures apart by identity and not by wording, so is() has to work whatever
  // the message says. White space alone counts as no value at all.
  EXPECT_TRUE(Parse("   ").error().is(ErrNoValue));
  EXPECT_TRUE(Parse("{} x", {.trailing = Trailing::RefuseAsTrailingData}).error().is(ErrTrailingData));
  // The exactly-one-value error says where it stopped but is still
  // recognisable as trailing data.
  EXPECT_TRUE(Parse("{} x").error().is(ErrTrailingData));
  // An unfinished value is a fault in the value itself and must not be mistaken for a complete
  // value with something behind it.
  EXPECT_FALSE(Parse("{").error().is(ErrTrailingData));
}

// The texts place the secret where a value, a key, the rest of a string and a whole document are
// expected, since a parser may stop with a different message in each of these places.
TEST(JsonParse, ErrorsNeverEchoTheInput) {
  // A damaged credentials file must not put its secret into the message.
  for (const char* text : {R"({"api_key": tvk_live_SECRETSECRET})", "{tvk_live_SECRETSECRET", "[\"a\x01tvk_live_SECRETSECRET\"]",
                           "tvk_live_SECRETSECRET"}) {
    SCOPED_TRACE(text);
    auto r = Parse(text);
    ASSERT_FALSE(r.has_value());
    // Searching for a fragment instead of the whole token also catches a message that quotes just
    // part of the input. nlohmann's own messages quote the last token read, so they cannot be
    // handed through unchanged.
    EXPECT_EQ(r.error().message().find("SECRET"), std::string::npos) << r.error().message();
    EXPECT_FALSE(r.error().message().empty());
  }
}

TEST(JsonParse, NestingDepthIsCappedWithoutOverflowingTheStack) {
  // On a 1 MiB stack, as Windows gives its main thread: every walk of the
  // deepest accepted document must do without a frame per level.
  ASSERT_TRUE(testsupport::RunOnSmallStack([] {
    // Builds balanced arrays: nested(3) is "[[[]]]". The number of opening brackets is the depth
    // that is counted against MaxDepth.
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    auto ok = Parse(nested(MaxDepth));
    ASSERT_TRUE(ok.has_value()) << ok.error().message();
    auto tooDeep = Parse(nested(MaxDepth + 1));
    ASSERT_FALSE(tooDeep.has_value());
    EXPECT_EQ(tooDeep.error().message(), "exceeded max depth");
    // A hostile document far deeper than the cap fails just as cleanly.
    EXPECT_FALSE(Parse(std::string(1'000'000, '[')).has_value());
    EXPECT_FALSE(Parse(std::string(200'000, '{')).has_value());

    // Copying, comparing, writing, moving and destroying the deepest
    // accepted value.
    Value copy = *ok;
    EXPECT_TRUE(copy == *ok);
    auto text = Encode(copy);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, nested(MaxDepth));
    // The target starts with a nested tree of its own, so the copy assignment has to release old
    // contents as well as take on the deep ones. The move assignment further down then replaces a
    // tree of full depth.
    Value assigned = Value(Array{Value(Array{Value(Array{})})});
    assigned = copy;
    EXPECT_TRUE(assigned == *ok);
    assigned = std::move(copy);
    EXPECT_TRUE(assigned == *ok);

    // Objects, raw texts and the event parser (a surrogate pair sends the
    // text there) at the limit too.
    const std::string objects = std::string(MaxDepth - 1, '[') + R"({"a":"\ud83d\ude00"})" + std::string(MaxDepth - 1, ']');
    auto viaEvents = Parse(objects, {.keepRaw = true});
    ASSERT_TRUE(viaEvents.has_value()) << viaEvents.error().message();
    EXPECT_EQ(viaEvents->raw(), objects);
    auto indented = Encode(*viaEvents, {.indent = true});
    ASSERT_TRUE(indented.has_value());
    std::string deepObjects;
    // The same limit made of objects alone. The innermost value is the number 1, which adds no
    // level, so MaxDepth opening braces are still allowed.
    for (int i = 0; i < MaxDepth; ++i) deepObjects += R"({"k":)";
    deepObjects += "1" + std::string(MaxDepth, '}');
    auto o = Parse(deepObjects);
    ASSERT_TRUE(o.has_value()) << o.error().message();
    EXPECT_EQ(Encode(*o).value_or(""), deepObjects);
  }));
}

// raw() returns the bytes of the source between the first and last character of a value, with
// inner spaces, escapes and key order untouched. Encoding the same value would sort its keys and
// drop the spaces, so the two cannot stand in for each other.
TEST(JsonParse, KeepRawGivesEachValuesExactSourceText) {
  const std::string text =
      "{ \"session\" : {\"z\": 1,  \"a\": [1.50, \"\\u0041\"]},\n"
      "  \"n\": -0.0e+0, \"s\": \"a\\/b\", \"dup\": 1, \"dup\": {\"k\" : null} }";
  auto v = Parse(text, {.keepRaw = true});
  ASSERT_TRUE(v.has_value()) << v.error().message();
  // The document begins with its opening brace and ends with its closing one, so the raw text of
  // the root equals the whole input. The later "  7.250  " shows that space around the root is
  // left out.
  EXPECT_EQ(v->raw(), text);
  EXPECT_EQ(v->get("session").raw(), "{\"z\": 1,  \"a\": [1.50, \"\\u0041\"]}");
  EXPECT_EQ(v->get("session").get("a").raw(), "[1.50, \"\\u0041\"]");
  EXPECT_EQ((*v->get("session").get("a").asArray())[1].raw(), "\"\\u0041\"");
  EXPECT_EQ(v->get("n").raw(), "-0.0e+0");
  EXPECT_EQ(v->get("s").raw(), "\"a\\/b\"");
  // For a repeated key the raw text must belong to the value that won, here the second "dup", and
  // not to the 1 that it replaced.
  EXPECT_EQ(v->get("dup").raw(), "{\"k\" : null}");

  // Deep values keep no copy of their text: a deeply nested document must
  // not cost a copy of itself per level.
  const std::string deep = std::string(MaxDepth, '[') + std::string(MaxDepth, ']');
  auto d = Parse(deep, {.keepRaw = true});
  ASSERT_TRUE(d.has_value());
  const Value* level = &*d;
  for (int i = 0; i <= MaxRawDepth; ++i) {
    // Each step inwards removes one bracket at either end, so the text at depth i is 2 * i bytes
    // shorter than the document. The root is depth 0, and MaxRawDepth is the last depth that still
    // has its text.
    EXPECT_EQ(level->raw().size(), deep.size() - 2 * static_cast<std::size_t>(i));
    level = &level->asArray()->front();
  }
  // The loop has moved on once more after its last check, so level now stands at depth MaxRawDepth
  // + 1, the first one without raw text.
  EXPECT_TRUE(level->raw().empty());

  auto bom = Parse("\xEF\xBB\xBF[1]", {.keepRaw = true});
  ASSERT_TRUE(bom.has_value());
  // The byte order mark is skipped before the value starts and so is not part of its raw text.
  EXPECT_EQ(bom->raw(), "[1]");

  auto top = Parse("  7.250  ", {.keepRaw = true});
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(top->raw(), "7.250");
  // Without keepRaw the raw text is empty, so an empty raw() does not mean that the value itself
  // was empty.
  EXPECT_TRUE(Parse(text)->raw().empty());
}

// A document holding null counts as an object without members, while other values that are not
// objects are errors. Callers that must tell null from {} cannot do it with ParseObject.
TEST(JsonParse, ParseObjectTreatsNullAsEmptyAndRefusesOtherValues) {
  auto empty = ParseObject(" null ");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  auto obj = ParseObject(R"({"b":1,"a":2})");
  ASSERT_TRUE(obj.has_value());
  ASSERT_EQ(obj->size(), 2u);
  // Iteration follows the sorted keys and not the source, so "a" comes first although "b" was
  // written first.
  EXPECT_EQ(obj->begin()->first, "a");
  for (const char* bad : {"[]", "\"x\"", "1", "true"}) {
    SCOPED_TRACE(bad);
    auto r = ParseObject(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message().find("as a JSON object"), std::string::npos);
  }
  // The options are honoured here too: a second value after the object is still reported as
  // trailing data.
  EXPECT_TRUE(ParseObject("{} {}", {.trailing = Trailing::RefuseAsTrailingData}).error().is(ErrTrailingData));
}

// ---------------------------------------------------------------------------
// Values

TEST(JsonValue, AccessorsTreatWrongTypesAsAbsent) {
  // One member of each type, so that a read of the wrong type can be tried on real values. Such a
  // read gives nullopt, nullptr or the fallback and does not convert: the number 2.50 is not
  // available as a string.
  auto v = Parse(R"({"s":"x","n":2.50,"b":false,"a":[1],"o":{"k":"v"},"z":null})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->get("s").asString(), "x");
  EXPECT_EQ(v->get("n").asString(), std::nullopt);
  EXPECT_EQ(v->get("n").numberLiteral(), "2.50");
  EXPECT_EQ(v->get("n").asDouble(), 2.5);
  EXPECT_EQ(v->get("s").asDouble(), std::nullopt);
  EXPECT_EQ(v->get("b").asBool(), false);
  EXPECT_EQ(v->get("s").asBool(), std::nullopt);
  EXPECT_EQ(v->get("o").get("k").stringOr("-"), "v");
  EXPECT_EQ(v->get("a").get("k").stringOr("-"), "-");
  // get() on a missing key, or on a value that is no object, gives something that can be asked
  // again, so a long path needs no check at each step.
  EXPECT_EQ(v->get("missing").get("deeper").get("still").stringOr("-"), "-");
  EXPECT_TRUE(v->get("z").isNull());
  // find() is the way to tell a null that is present from a key that is missing: the first gives a
  // pointer to a value of type kNull, the second gives nullptr.
  EXPECT_EQ(v->find("z")->type(), Type::kNull);
  EXPECT_EQ(v->find("missing"), nullptr);
  EXPECT_EQ(v->get("s").find("x"), nullptr);
  EXPECT_EQ(v->get("o").asArray(), nullptr);
  EXPECT_EQ(v->get("a").asObject(), nullptr);
}

// Too large and too small are treated differently: a literal beyond the range of double has no
// value, while one too close to zero becomes 0.0. The exponent alone does not decide: 0.001e400 is
// 1e397 and still too large, and 1000e-400 is 1e-397 and becomes zero. Text that is not a JSON
// number, such as "+1" or "inf", has no value either.
TEST(JsonValue, NumbersAsDoubles) {
  struct {
    const char* literal;
    std::optional<double> want;
  } cases[] = {
      {"1e400", std::nullopt},    {"-1e400", std::nullopt}, {"1e-400", 0.0},
      {"0.0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001", 0.0},
      {"1e99999999999999999999", std::nullopt},
      {"1e-99999999999999999999", 0.0},
      {"0.001e400", std::nullopt}, {"1000e-400", 0.0}, {"12345678901234567890", 12345678901234567890.0},
      {"abc", std::nullopt},      {"+1", std::nullopt},     {"inf", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.literal);
    EXPECT_EQ(Value::NumberLiteral(c.literal).asDouble(), c.want);
  }
}

// set() turns a default-constructed Value into an object and returns true for a new key and for a
// replaced one. The result therefore says whether the value can hold members, not whether the key
// was new; an array refuses and returns false.
TEST(JsonValue, SetEraseAndCopiesAreIndependent) {
  Value v;
  EXPECT_TRUE(v.set("b", Value::String("1")));
  EXPECT_TRUE(v.set("a", Value(Array{Value::Integer(3)})));
  EXPECT_TRUE(v.set("b", Value::Bool(true)));  // replaces
  EXPECT_EQ(CompactOf(v), R"({"a":[3],"b":true})");
  Value copy = v;
  // Changes an array two levels down in the copy. Were any level shared between the two values,
  // the original would show the added null as well.
  copy.asObject()->at("a").asArray()->push_back(Value::Null());
  EXPECT_EQ(CompactOf(v), R"({"a":[3],"b":true})");
  EXPECT_EQ(CompactOf(copy), R"({"a":[3,null],"b":true})");
  EXPECT_FALSE(v == copy);
  EXPECT_TRUE(v.erase("a"));
  EXPECT_FALSE(v.erase("a"));
  Value arr(Array{});
  EXPECT_FALSE(arr.set("k", Value()));
  EXPECT_FALSE(arr.erase("k"));

  // Replacing a value by one of its own children is safe.
  auto doc = Parse(R"({"inner":{"x":[1,{"y":2}]}})");
  ASSERT_TRUE(doc.has_value());
  Value d = *doc;
  // The source lies inside the destination, so the child has to be taken out before the old
  // contents of d are released. Releasing them first would destroy the value that is being moved.
  d = std::move(*d.find("inner"));
  EXPECT_EQ(CompactOf(d), R"({"x":[1,{"y":2}]})");
  d = d.get("x");
  EXPECT_EQ(CompactOf(d), R"([1,{"y":2}])");
}

TEST(JsonObject, KeysStaySortedAndUniqueThroughEveryUpdate) {
  // Covers the different ways of adding a key, which disagree about an existing one: the
  // initializer list and emplace keep the old value, while insert_or_assign replaces it and
  // returns false for "not inserted". So "c" goes from 2, past the refused 5, to 6.
  Object o{{"m", Value::Integer(1)}, {"c", Value::Integer(2)}, {"m", Value::Integer(3)}};  // first "m" kept
  EXPECT_TRUE(o.emplace("z", Value::Integer(4)).second);
  EXPECT_FALSE(o.emplace("c", Value::Integer(5)).second);  // an existing key is not replaced
  EXPECT_FALSE(o.insert_or_assign("c", Value::Integer(6)).second);
  o["a"] = Value::Integer(7);
  EXPECT_TRUE(o.insert({"b", Value::Integer(8)}).second);
  o.emplace_hint(o.end(), "d", Value::Integer(9));    // the wrong place for "d": still sorted
  // A hint is no more than advice. "zz" is offered at the front and "d" at the end, and both must
  // still land in sorted position, or lookups that depend on the order could miss them.
  o.emplace_hint(o.begin(), "zz", Value::Integer(10));
  EXPECT_EQ(o.erase("z"), 1u);
  EXPECT_EQ(o.erase("z"), 0u);
  EXPECT_EQ(CompactOf(Value(o)), R"({"a":7,"b":8,"c":6,"d":9,"m":1,"zz":10})");
  EXPECT_TRUE(o.contains("d"));
  EXPECT_EQ(o.count("dd"), 0u);
  EXPECT_EQ(o.at("b"), Value::Integer(8));
  EXPECT_THROW(o.at("q"), std::out_of_range);
  // Of the keys a, b, c, d, m and zz, just "zz" is longer than one character, so one member goes
  // and five stay.
  EXPECT_EQ(EraseIf(o, [](const auto& m) { return m.first.size() > 1; }), 1u);
  EXPECT_EQ(o.size(), 5u);
  EXPECT_EQ(o.rbegin()->first, "m");

  // A parsed object of any size comes out sorted, the last of a repeated
  // key winning, by both parsers.
  auto key = [](int i) { return std::string(i < 10 ? "\"k0" : "\"k") + std::to_string(i) + "\":"; };
  std::string text = "{";
  // Counting down from 39 writes k09 to k00 first with the values 39 to 30, then k29 to k00 with
  // their own numbers. The first ten keys are thus repeated and the later, smaller value must win:
  // k03 appears with 33 and then with 3. The final "k05" is a third occurrence and beats both
  // numbers.
  for (int i = 39; i >= 0; --i) text += key(i % 30) + std::to_string(i) + ",";
  text += "\"k05\":\"last\"}";
  std::string want = "{";
  for (int i = 0; i < 30; ++i) want += key(i) + (i == 5 ? std::string("\"last\"") : std::to_string(i)) + ",";
  // Turns the comma after the last member into the closing brace.
  want.back() = '}';
  for (std::string doc : {text, text + " "}) {
    // Calls each parser directly, since Parse chooses between them by itself and a difference in
    // how they sort or drop repeated keys could go unnoticed.
    auto fast = detail::ParseDirect(doc, false, nullptr);
    ASSERT_TRUE(fast.has_value());
    EXPECT_EQ(CompactOf(*fast), want);
    auto events = detail::ParseWithEvents(doc, false, nullptr);
    ASSERT_TRUE(events.has_value());
    EXPECT_EQ(CompactOf(*events), want);
  }
}

// Key order and spacing do not count, but numbers are compared as written: 1.0 and 1 differ
// although they are the same double. Code that wants numeric equality has to compare asDouble()
// instead.
TEST(JsonValue, EqualityIsStructuralWithNumbersByLiteral) {
  EXPECT_TRUE(*Parse(R"({"a":[1,"x"],"b":null})") == *Parse(R"({ "b" : null, "a" : [ 1, "x" ] })"));
  EXPECT_FALSE(*Parse("1.0") == *Parse("1"));
  EXPECT_FALSE(*Parse("[1]") == *Parse("[1,1]"));
  EXPECT_FALSE(*Parse(R"({"a":1})") == *Parse(R"({"b":1})"));
  EXPECT_FALSE(*Parse("\"1\"") == *Parse("1"));
}

// ---------------------------------------------------------------------------
// Writing

TEST(JsonEncode, StringEscapes) {
  struct {
    std::string in;
    std::string html;   // escapeHTML = true
    std::string plain;  // escapeHTML = false
  } cases[] = {
      {"<a&b>", R"("\u003ca\u0026b\u003e")", R"("<a&b>")"},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")", R"("\u2028|\u2029")"},
      {"q\"b\\s/", R"("q\"b\\s/")", R"("q\"b\\s/")"},
      {"\n\r\t\x01\x08\x0c\x1f\x7f", "\"\\n\\r\\t\\u0001\\u0008\\u000c\\u001f\x7f\"",
       "\"\\n\\r\\t\\u0001\\u0008\\u000c\\u001f\x7f\""},
      {std::string("a\0b", 3), R"("a\u0000b")", R"("a\u0000b")"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"",
       "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      // invalid UTF-8: each offending byte becomes one U+FFFD
      {"a\xff", R"("a\ufffd")", R"("a\ufffd")"},
      {"\xe2\x82z", R"("\ufffd\ufffdz")", R"("\ufffd\ufffdz")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")", R"("\ufffd\ufffd\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")", R"("\ufffd\ufffd")"},
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")", R"("\ufffd\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EncodeString(c.in, true), c.html);
    EXPECT_EQ(EncodeString(c.in, false), c.plain);
    EXPECT_EQ(*Encode(Value::String(c.in), {.escapeHTML = false}), c.plain);
    // Keys follow the same rules.
    Value obj;
    obj.set(c.in, Value());
    // Encode is called without options here, so this also pins HTML escaping as the default.
    EXPECT_EQ(*Encode(obj), "{" + c.html + ":null}");
  }
}

// The form changes at fixed magnitudes: 1e20 is written out in full and 1e21 gets an exponent,
// 0.000001 stays a decimal and 1e-7 does not. Digits are those of the nearest double, so
// 9007199254740993, which no double can hold, comes out as 9007199254740992. A negative zero keeps
// its sign.
TEST(JsonEncode, ECMAScriptNumberForm) {
  struct {
    const char* literal;
    const char* want;
  } cases[] = {
      {"1.0", "1"},
      {"1e21", "1e+21"},
      {"1e20", "100000000000000000000"},
      {"1e-7", "1e-7"},
      {"0.000001", "0.000001"},
      {"0.0000015", "0.0000015"},
      {"12345678901234567890", "12345678901234567000"},
      {"123456789012345680000", "123456789012345680000"},
      {"1.50", "1.5"},
      {"-2.5E-8", "-2.5e-8"},
      {"123e-20", "1.23e-18"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"5e-324", "5e-324"},
      {"0.1", "0.1"},
      {"100", "100"},
      {"-0", "-0"},
      {"0.000", "0"},
      {"1e-400", "0"},
      {"9007199254740993", "9007199254740992"},
      {"123.456", "123.456"},
      {"1.5e300", "1.5e+300"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.literal);
    auto v = Parse(c.literal);
    ASSERT_TRUE(v.has_value()) << v.error().message();
    EXPECT_EQ(*Encode(*v, {.numbers = Numbers::Double}), c.want);
    // The same tree gives back its source spelling in Literal mode, so the rounding belongs to the
    // Double mode of writing and not to parsing.
    EXPECT_EQ(*Encode(*v, {.numbers = Numbers::Literal}), c.literal);
  }
  EXPECT_EQ(FormatNumber(1.0 / 3), "0.3333333333333333");
  EXPECT_EQ(FormatNumber(-1e21), "-1e+21");
  EXPECT_EQ(CompactOf(Value::Number(2.5e-7)), "2.5e-7");
  EXPECT_EQ(CompactOf(Value::Integer(-42)), "-42");
}

TEST(JsonEncode, RefusesNumbersJSONCannotHold) {
  // Such a number can be put into a Value without complaint; the error comes when the tree is
  // encoded, even if the number sits inside an array.
  for (double d : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    auto r = Encode(Value(Array{Value::Number(d)}));
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message().find("unsupported value"), std::string::npos);
  }
  // Literals are checked against the JSON grammar when written. "1 " with its trailing space shows
  // that the whole string has to match and not just its beginning.
  for (const char* bad : {"", "01", "1.", ".5", "+1", "1e", "0x10", "1 "}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Encode(Value::NumberLiteral(bad)).has_value());
  }
  // Built with NumberLiteral because Parse refuses 1e400. The literal is valid JSON, so it fails
  // only where it has to become a double.
  auto big = Encode(Value::NumberLiteral("1e400"), {.numbers = Numbers::Double});
  ASSERT_FALSE(big.has_value());
  EXPECT_TRUE(Encode(Value::NumberLiteral("1e400")).has_value());  // literal mode keeps it
}

TEST(JsonEncode, StopsAtMaxBytes) {
  const Value v = *Parse(R"({"a":[1,2,3]})");
  // The compact text is exactly 13 bytes long, so the limit is inclusive: 13 passes and 12 fails.
  // The final newline counts as well, which makes 14 bytes and fails at 13.
  EXPECT_EQ(*Encode(v, {.maxBytes = 13}), R"({"a":[1,2,3]})");
  auto over = Encode(v, {.maxBytes = 12});
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(over.error().is(ErrTextTooLarge));
  EXPECT_EQ(over.error().message(), "the text would exceed 12 bytes");
  EXPECT_FALSE(Encode(v, {.finalNewline = true, .maxBytes = 13}).has_value());

  // Indentation makes 3,000 levels of 8 KB text about 18 MB: refused on the
  // way, long before all of it is written.
  std::string deep;
  for (int i = 0; i < 3000; ++i) deep += "[";
  deep += std::string(3000, ']');
  auto nested = Encode(*Parse(deep), {.indent = true, .maxBytes = std::size_t{1} << 20});
  ASSERT_FALSE(nested.has_value());
  EXPECT_EQ(nested.error().message(), "the text would exceed 1 MiB");
}

TEST(JsonEncode, IndentedFormWithSortedKeys) {
  // Keys are ordered by their bytes, so "B" (0x42) comes before "a" (0x61), "aa" before "b", and
  // the two-byte é, which starts with 0xC3, last. Empty containers stay on one line even when
  // indenting.
  auto v = Parse(R"({"b":{"y":[1,{"z":"<"}],"x":{}},"a":[],"B":true,"\u00e9":1,"aa":null})");
  ASSERT_TRUE(v.has_value());
  const std::string want =
      "{\n"
      "  \"B\": true,\n"
      "  \"a\": [],\n"
      "  \"aa\": null,\n"
      "  \"b\": {\n"
      "    \"x\": {},\n"
      "    \"y\": [\n"
      "      1,\n"
      "      {\n"
      "        \"z\": \"\\u003c\"\n"
      "      }\n"
      "    ]\n"
      "  },\n"
      "  \"\xc3\xa9\": 1\n"
      "}";
  EXPECT_EQ(*Encode(*v, {.indent = true}), want);
  EXPECT_EQ(*Encode(*v, {.indent = true, .finalNewline = true}), want + "\n");
  EXPECT_EQ(*Encode(Value(Object{}), {.indent = true, .finalNewline = true}), "{}\n");
  EXPECT_EQ(*Encode(Value(Array{}), {.indent = true}), "[]");
  EXPECT_EQ(*Encode(*v), R"({"B":true,"a":[],"aa":null,"b":{"x":{},"y":[1,{"z":"\u003c"}]},"é":1})");
}

TEST(JsonEncode, RoundTripIsStable) {
  const std::string doc =
      R"({"num":[0,-0,1.50,1e+2,12345678901234567890123],"s":"<tag> & \u2028 \"q\" \\ \u0001 é",)"
      R"("nested":{"empty":{},"list":[[],[null,true,false]]},"k\u0000":"zero key"})";
  // Checks two things for each combination of options: the text reads back as an equal tree, and
  // encoding that tree again gives the same bytes. The second would catch an escape that is
  // written in one form and changes on the next pass.
  for (bool html : {true, false}) {
    for (bool indent : {false, true}) {
      SCOPED_TRACE(testing::Message() << "html=" << html << " indent=" << indent);
      auto first = Parse(doc);
      ASSERT_TRUE(first.has_value()) << first.error().message();
      auto text = Encode(*first, {.indent = indent, .escapeHTML = html});
      ASSERT_TRUE(text.has_value());
      auto second = Parse(*text);
      ASSERT_TRUE(second.has_value()) << second.error().message();
      EXPECT_TRUE(*first == *second);
      EXPECT_EQ(*Encode(*second, {.indent = indent, .escapeHTML = html}), *text);
    }
  }
}

TEST(JsonCompact, RemovesOnlyInsignificantSpace) {
  struct {
    std::string in;
    bool html;
    std::string want;  // or "error: ..."
  } cases[] = {
      {" {\"z\" : 1 ,\n \"a\":[ 1.50 , \"x y\\u0041\" ] } ", false, R"({"z":1,"a":[1.50,"x y\u0041"]})"},
      {"\"a <b> & c\"", false, "\"a <b> & c\""},
      {"{\"k<\": \"a <b> & \xe2\x80\xa8\"}", true, R"({"k\u003c":"a \u003cb\u003e \u0026 \u2028"})"},
      {"[\"\\\"{ }\\\\\"]", false, R"(["\"{ }\\"])"},
      {"  7  ", false, "7"},
      {"{} {}", false, "error: after top-level value"},
      {"{\"a\":", false, "error: unexpected end of input"},
      {"", false, "error: unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = Compact(c.in, c.html);
    if (c.want.starts_with("error: ")) {
      ASSERT_FALSE(r.has_value()) << *r;
      EXPECT_NE(r.error().message().find(c.want.substr(7)), std::string::npos) << r.error().message();
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(*r, c.want);
    }
  }
}

TEST(JsonObjectWriter, FieldsInTheOrderGiven) {
  ObjectWriter session;
  session.field("token", "tvs_<x>").field("client_id", std::string("cli")).field("n", 3 > 2);
  ObjectWriter tool1;
  tool1.field("name", "claude").field("version", std::optional<std::string>{}).field("installed", false);
  ObjectWriter tool2;
  tool2.field("name", "pi").field("version", std::optional<std::string>{"1.2"});
  ObjectWriter w;
  // The three ways to embed JSON differ. A nested writer goes in with its own field order and is
  // not escaped a second time, a Value is encoded with sorted keys, so "b","a" becomes "a","b",
  // and raw() inserts its text as given, leaving "z" before "a". An empty optional is written as
  // null.
  w.field("kind", std::string_view("session"))
      .field("expires_at", std::nullopt)
      .field("session", session)
      .field("tools", std::vector<ObjectWriter>{tool1, tool2})
      .field("empty", std::vector<ObjectWriter>{})
      .field("doc", *Parse(R"({"b":1.50,"a":"&"})"))
      .integer("count", -7)
      .raw("kept", R"({"z":1,"a":2})");
  EXPECT_EQ(w.str(),
            R"({"kind":"session","expires_at":null,"session":{"token":"tvs_\u003cx\u003e","client_id":"cli","n":true},)"
            R"("tools":[{"name":"claude","version":null,"installed":false},{"name":"pi","version":"1.2"}],)"
            R"("empty":[],"doc":{"a":"\u0026","b":1.50},"count":-7,"kept":{"z":1,"a":2}})");
  EXPECT_EQ(*w.finish(), w.str());

  ObjectWriter plain(false);
  plain.field("<k>", "a&b");
  EXPECT_EQ(plain.str(), R"({"<k>":"a&b"})");
  EXPECT_EQ(ObjectWriter().str(), "{}");
  EXPECT_TRUE(ObjectWriter().empty());
}

TEST(JsonObjectWriter, UnencodableValueFailsFinish) {
  ObjectWriter inner;
  inner.field("n", Value::Number(std::nan("")));
  ObjectWriter outer;
  outer.field("inner", inner);
  // str() has no way to report an error, so it writes null in place of the NaN and still returns
  // well-formed text. finish() is the call that reveals it, and the error travels from the inner
  // writer to the outer one when the field is added.
  EXPECT_EQ(outer.str(), R"({"inner":{"n":null}})");
  auto r = outer.finish();
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("unsupported value: NaN"), std::string::npos);
}


// ---------------------------------------------------------------------------
// Differential check against nlohmann's own document parser: random edits
// of a seed document must be accepted or refused alike, and when accepted
// give the same tree, with every value's raw text reading back as itself.

bool SameTree(const Value& mine, const nlohmann::json& theirs) {
  // Numbers are compared as doubles, because nlohmann does not keep the source spelling. For
  // objects, equal sizes and each of our keys being found on the other side are enough to prove
  // the same set of keys, as keys are unique.
  switch (mine.type()) {
    case Type::kNull: return theirs.is_null();
    case Type::kBool: return theirs.is_boolean() && *mine.asBool() == theirs.get<bool>();
    case Type::kString: return theirs.is_string() && *mine.asString() == theirs.get<std::string>();
    case Type::kNumber: return theirs.is_number() && mine.asDouble() == theirs.get<double>();
    case Type::kArray: {
      if (!theirs.is_array() || theirs.size() != mine.asArray()->size()) return false;
      for (std::size_t i = 0; i < theirs.size(); ++i)
        if (!SameTree((*mine.asArray())[i], theirs[i])) return false;
      return true;
    }
    case Type::kObject: {
      if (!theirs.is_object() || theirs.size() != mine.asObject()->size()) return false;
      for (const auto& [k, v] : *mine.asObject())
        if (!theirs.contains(k) || !SameTree(v, theirs[k])) return false;
      return true;
    }
  }
  return false;
}

// Demands raw text for the value and all its descendants, so it suits shallow documents only:
// values deeper than MaxRawDepth have none and would fail here. The text is parsed without
// keepRaw, and equality still has to hold because raw text takes no part in it.
bool RawReadsBack(const Value& v) {
  if (v.raw().empty()) return false;
  auto again = Parse(v.raw());
  if (!again || !(*again == v)) return false;
  if (const Array* a = v.asArray())
    for (const Value& e : *a)
      if (!RawReadsBack(e)) return false;
  if (const Object* o = v.asObject())
    for (const auto& [k, e] : *o)
      if (!RawReadsBack(e)) return false;
  return true;
}

TEST(JsonParse, AgreesWithReferenceParserOnRandomEdits) {
  // Holds material that small edits turn into edge cases: a repeated key, a signed exponent, empty
  // containers, and a doubled backslash before u0041, where deleting one backslash makes a real
  // escape.
  const std::string seed =
      R"({"a": [1, -0.5e+3, 0, "x\"y\\u0041", true, null], "b": {"c": {}, "d": [[]]}, "a": 12})";
  const std::string alphabet = "{}[]\":,. \n-+0123456789eEtrufalsn\\/abc";
  // A fixed start value gives the same documents on each run, so a failing round can be
  // reproduced. The unsigned arithmetic wraps by definition.
  std::uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    // Drops the lowest bits, which repeat after very short cycles in a generator of this kind and
    // would make the small remainders taken below predictable.
    return state >> 8;
  };
  int accepted = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text = seed;
    const int edits = 1 + static_cast<int>(next() % 3);
    for (int e = 0; e < edits; ++e) {
      // The position may equal the size, which lets an insertion append at the end. Erasing and
      // replacing need an existing character, so they do nothing at that position.
      const std::size_t at = next() % (text.size() + 1);
      const char c = alphabet[next() % alphabet.size()];
      switch (next() % 3) {
        case 0: text.insert(at, 1, c); break;
        case 1: if (at < text.size()) text.erase(at, 1); break;
        default: if (at < text.size()) text[at] = c; break;
      }
    }
    SCOPED_TRACE(text);
    auto mine = Parse(text, {.keepRaw = true});
    const bool theirs = nlohmann::json::accept(text);
    ASSERT_EQ(mine.has_value(), theirs) << (mine ? "" : mine.error().message());
    if (!mine) {
      ASSERT_FALSE(mine.error().message().empty());
      continue;
    }
    ++accepted;
    ASSERT_TRUE(SameTree(*mine, nlohmann::json::parse(text)));
    ASSERT_TRUE(RawReadsBack(*mine));
    auto compacted = Compact(text);
    ASSERT_TRUE(compacted.has_value());
    // Compacting must not change the meaning: the compacted text has to parse to the same tree,
    // with number spellings included.
    ASSERT_TRUE(*Parse(*compacted) == *mine);
  }
  EXPECT_GT(accepted, 100);  // the edits must exercise the success path too
}

}  // namespace
}  // namespace tavrin::json
