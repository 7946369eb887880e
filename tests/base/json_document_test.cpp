// The flat document must write, byte for byte, what Encode writes for the
// tree Parse reads from the same text, with or without changes laid over
// it, and must give up (leaving the verdict to Parse) wherever it is unsure.
#include "base/json_document.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace tavrin::json {
namespace {

const EncodeOptions kLayouts[] = {
    {},
    {.indent = true, .finalNewline = true, .escapeHTML = true, .numbers = Numbers::Double},
    {.indent = true, .escapeHTML = false},
    {.escapeHTML = false, .numbers = Numbers::Double},
};

std::string Shown(const Result<std::string>& r) { return r ? *r : "error: " + r.error().message(); }

Value Parsed(std::string_view text) {
  auto v = Parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Value();
}

// Every layout of `doc` against the same layout of `tree`.
void ExpectSameText(const Document& doc, const Value& tree) {
  for (const EncodeOptions& eo : kLayouts) {
    SCOPED_TRACE(testing::Message() << "indent " << eo.indent << ", html " << eo.escapeHTML << ", double "
                                    << (eo.numbers == Numbers::Double));
    EXPECT_EQ(Shown(Encode(doc, eo)), Shown(Encode(tree, eo)));
  }
}

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(JsonDocument, WritesWhatEncodeWritesForTheParsedTree) {
  // More members than the small-object sort takes, read in falling order,
  // with every tenth key read twice.
  std::string many = "{";
  for (int i = 40; i > 0; --i) many += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  for (int i = 10; i <= 40; i += 10) many += "\"k" + std::to_string(i) + "\": \"again\", ";
  many += "\"a\": 0}";
  std::string longArray = "[";
  for (int i = 0; i < 2000; ++i) longArray += i % 3 == 0 ? "1.50, " : i % 3 == 1 ? "\"s\", " : "{\"x\": [], \"y\": {}}, ";
  longArray += "null]";

  const std::vector<std::string> texts = {
      // Escapes, decoded (also in keys) and written again as Encode writes them.
      R"({"esc": "\"\\\/\b\f\n\r\t \u0000 \u001f \u007f \u00e9 \u00FF \u20ac \u2028 \u2029 \u003c", "\/k\n": 1})",
      // Raw non-ASCII, line separators, and the characters escapeHTML changes.
      "{\"raw\": \"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE2\x80\xA8|\xE2\x80\xA9 \x7f\", \"<&>\": \"a<b>&c\"}",
      // Duplicates: the last one read counts, wherever it sorts.
      R"({"d": 1, "a": 2, "d": {"x": [1]}, "a": 3, "b": {"q": 1, "q": {}}})",
      // Raw "\u007a" sorts before "y", decoded "z" after it; "\u0061" repeats "a".
      R"({"\u007a": 1, "y": 2, "Z": 3, "a": 4, "\u0061": 5, "\u00e9": 6, "\u0000": 7})",
      many,
      R"({"a": {}, "b": [], "c": [[], {}, [[]], {"d": {"e": {}}}], "f": [[[{}]]]})",
      "{}",
      "[]",
      longArray,
      // Short integers, integers past 15 and past 19 digits, fractions and exponents.
      "[0, -0, 7, -12, 123456789012345, -123456789012345, 1234567890123456, -1234567890123456789,"
      " 12345678901234567890123, 1.0, 1.50, -0.0, 0.1, 1e21, 1E+2, 1e-7, 2.5e-3, 123456789e-5,"
      " 1.7976931348623157e308, 100000000000000000000]",
      // Literals that are, or only look like, their double's shortest form.
      "[0.000001, 0.0000001, 0.0000015, 1.5e-7, 1e+21, 1000000000000000000000, 9007199254740993,"
      " 0.30000000000000004, 0.1000000000000000055511151231257827, 123456789012.345, 1234567890123.4567,"
      " 0.0, -0.0, 10.50, 5e-324, 1.7976931348623157e+308, 2E-3, -0.5, 0.10, 100.001]",
      "[" + Repeat("9", 305) + ", 0." + Repeat("0", 320) + "1]",
      // Invalid UTF-8 in values and keys (both keys read as U+FFFD: a duplicate).
      "{\"s\": \"a\xff\xc0\x80 \xed\xa0\x80 b\xc3\", \"\xff\": 1, \"\xfe\": 2, \"t\": \"\\n\xf5\"}",
      "\xEF\xBB\xBF{\"bom\": 1}",
      " \t\r\n{ \"a\" :\t[ 1 ,\r\n2 ] ,\"b\":{ }}\n ",
      R"("a lone string <\u00e9>")",
      "-1.5e3",
      "true",
      "null",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 120));
    auto doc = Document::Read(text);
    ASSERT_TRUE(doc) << "gave up on plainly valid text";
    ExpectSameText(*doc, Parsed(text));
  }
}

TEST(JsonDocument, GivesUpOnBrokenAndUnsureTextAndParseDecides) {
  struct Case {
    std::string text;
    bool parses;
  };
  const std::vector<Case> cases = {
      {"", false},
      {" \n", false},
      {"\xEF\xBB\xBF", false},
      {"{", false},
      {"{\"a\" 1}", false},
      {"{\"a\": 1,}", false},
      {"[1,]", false},
      {"[1 2]", false},
      {"{1: 2}", false},
      {"01", false},
      {"1.", false},
      {"-", false},
      {"+1", false},
      {".5", false},
      {"1e", false},
      {"tru", false},
      {"nul", false},
      {"\"open", false},
      {"\"\\x\"", false},
      {"\"\\u12\"", false},
      {"\"tab\there\"", false},
      {"{} {}", false},
      {"[1] x", false},
      {"{'a': 1}", false},
      {"// c\n{}", false},
      {"\xff", false},
      {R"(["\ud800"])", false},
      {R"(["\udfff\ud800"])", false},
      {"[1e400]", false},
      {"[" + Repeat("9", 400) + "]", false},
      {Repeat("[", MaxDepth + 1) + Repeat("]", MaxDepth + 1), false},
      {Repeat(R"({"a":)", MaxDepth + 1) + "1" + Repeat("}", MaxDepth + 1), false},
      // Text Parse reads, where the document leaves it the verdict.
      {R"({"e": "\ud83d\ude00"})", true},
      {"[1e-400]", true},
      {"{\"n\": -12345678901234567890123e-999}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_FALSE(Document::Read(c.text));
    EXPECT_EQ(Parse(c.text).has_value(), c.parses);
  }

  // The deepest nesting Parse takes: given up on, or read as Parse reads it.
  for (const std::string& text :
       {Repeat("[", MaxDepth) + Repeat("]", MaxDepth), Repeat(R"({"a":)", MaxDepth) + "1" + Repeat("}", MaxDepth)}) {
    if (auto doc = Document::Read(text)) {
      EXPECT_EQ(Shown(Encode(*doc)), Shown(Encode(Parsed(text))));
    }
  }
}

TEST(JsonDocument, NodesFindMembersAsTheParsedObjectDoes) {
  const std::string text = R"({"a": 1, "b": {"c": [true]}, "a": "last", "\u0064": null, "e": {}})";
  auto doc = Document::Read(text);
  ASSERT_TRUE(doc);
  const Document::Node root = doc->root();
  EXPECT_EQ(root.type(), Type::kObject);
  ASSERT_TRUE(root.find("a"));
  EXPECT_EQ(root.find("a")->type(), Type::kString) << "the last of a key read twice";
  ASSERT_TRUE(root.find("d"));
  EXPECT_EQ(root.find("d")->type(), Type::kNull) << "keys are compared decoded";
  ASSERT_TRUE(root.find("b") && root.find("b")->find("c"));
  EXPECT_EQ(root.find("b")->find("c")->type(), Type::kArray);
  EXPECT_EQ(root.find("e")->type(), Type::kObject);
  EXPECT_FALSE(root.find("zz"));
  EXPECT_FALSE(root.find("\\u0064")) << "nor raw";
  EXPECT_FALSE(root.find("b")->find("c")->find("c")) << "an array has no members";
  EXPECT_FALSE(root.find("a")->find("a"));
  EXPECT_FALSE(root.find("e")->find(""));

  auto scalar = Document::Read("[1]");
  ASSERT_TRUE(scalar);
  EXPECT_EQ(scalar->root().type(), Type::kArray);
  EXPECT_FALSE(scalar->root().find("a"));
}

// The member `key` of `o` as an object, made an empty one when it is absent
// or something else: what Edit::into writes.
Object& Into(Object& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || !it->second.isObject()) it = o.insert_or_assign(key, Value(Object{})).first;
  return *it->second.asObject();
}

TEST(JsonDocument, EditsWriteWhatTheTreeWithTheSameChangesWrites) {
  const std::string text =
      R"({"o": {"x": 1, "only": {"gone": true}}, "s": "text", "l": [1, {"a": 2}], "\u007a": 0.50, "n": null,)"
      R"( "e": {}, "d": 1, "d": {"dup": 2}})";
  const Value nested = Parsed(R"({"list": [1, [2, {"deep": [[], {}, {"k": "<v>"}]}]], "obj": {"b": {}, "a": [3.0]}})");
  struct Case {
    const char* name;
    std::function<void(Edit&)> edit;
    std::function<void(Object&)> tree;
  };
  const std::vector<Case> cases = {
      {"set new and existing members",
       [&](Edit& e) {
         e.set("new", Value::Integer(1));
         e.set("o", Value::String("was an object"));
         e.set("z", Value::Bool(true));  // the escaped key "\u007a"
         e.set("<k>", Value::NumberLiteral("1.50"));
       },
       [&](Object& t) {
         t.insert_or_assign("new", Value::Integer(1));
         t.insert_or_assign("o", Value::String("was an object"));
         t.insert_or_assign("z", Value::Bool(true));
         t.insert_or_assign("<k>", Value::NumberLiteral("1.50"));
       }},
      {"erase present and absent members",
       [&](Edit& e) {
         e.erase("s");
         e.erase("absent");
         e.erase("d");
         e.erase("aaa");
       },
       [&](Object& t) {
         t.erase("s");
         t.erase("d");
       }},
      {"erase every member",
       [&](Edit& e) {
         for (const char* k : {"o", "s", "l", "z", "n", "e", "d"}) e.erase(k);
       },
       [&](Object& t) { t.clear(); }},
      {"into a present object, emptied by erasing",
       [&](Edit& e) {
         e.into("o").set("y", Value::Integer(2));
         e.into("o").into("only").erase("gone");
         e.into("e").set("first", Value());
       },
       [&](Object& t) {
         Into(t, "o").insert_or_assign("y", Value::Integer(2));
         Into(Into(t, "o"), "only").erase("gone");
         Into(t, "e").insert_or_assign("first", Value());
       }},
      {"into absent and non-object members",
       [&](Edit& e) {
         e.into("absent").set("x", Value::Integer(1));
         e.into("s").set("x", Value::Integer(2));
         e.into("l").into("deeper").set("x", Value::Integer(3));
         e.into("n");
         e.into("new2");
         e.into("d").erase("dup");
       },
       [&](Object& t) {
         Into(t, "absent").insert_or_assign("x", Value::Integer(1));
         Into(t, "s").insert_or_assign("x", Value::Integer(2));
         Into(Into(t, "l"), "deeper").insert_or_assign("x", Value::Integer(3));
         Into(t, "n");
         Into(t, "new2");
         Into(t, "d").erase("dup");
       }},
      {"an empty inner edit leaves an object alone",
       [&](Edit& e) { e.into("o"); },
       [&](Object&) {}},
      {"nested values set two levels down",
       [&](Edit& e) {
         e.into("o").into("only").set("tree", nested);
         e.into("o").into("fresh").set("tree", nested);
         e.set("top", nested);
       },
       [&](Object& t) {
         Into(Into(t, "o"), "only").insert_or_assign("tree", nested);
         Into(Into(t, "o"), "fresh").insert_or_assign("tree", nested);
         t.insert_or_assign("top", nested);
       }},
      {"the last change to a key counts",
       [&](Edit& e) {
         e.set("s", Value::Integer(1));
         e.erase("s");
         e.erase("n");
         e.set("n", Value::Integer(2));
         e.into("o").set("x", Value::Integer(3));
         e.set("o", Value::Integer(4));
         e.set("l", Value::Integer(5));
         e.into("l").set("x", Value::Integer(6));
       },
       [&](Object& t) {
         t.erase("s");
         t.insert_or_assign("n", Value::Integer(2));
         t.insert_or_assign("o", Value::Integer(4));
         Into(t, "l").insert_or_assign("x", Value::Integer(6));
       }},
  };
  auto doc = Document::Read(text);
  ASSERT_TRUE(doc);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Edit edit;
    c.edit(edit);
    Value tree = Parsed(text);
    c.tree(*tree.asObject());
    for (const EncodeOptions& eo : kLayouts) {
      SCOPED_TRACE(testing::Message() << "indent " << eo.indent << ", html " << eo.escapeHTML);
      EXPECT_EQ(Shown(Encode(*doc, edit, eo)), Shown(Encode(tree, eo)));
    }
  }

  // A root that is no object is written as the edit's object.
  auto list = Document::Read("[1, 2]");
  ASSERT_TRUE(list);
  Edit edit;
  edit.into("a").set("b", Value::Integer(1));
  EXPECT_EQ(Shown(Encode(*list, edit)), R"({"a":{"b":1}})");
}

TEST(JsonDocument, StopsAtMaxBytesAsEncodeDoes) {
  // 30 KB nested 5,000 levels deep: indented, some 25 MB.
  const std::string deep = Repeat(R"({"a":)", 5000) + "1" + Repeat("}", 5000);
  auto doc = Document::Read(deep);
  ASSERT_TRUE(doc);
  const Value tree = Parsed(deep);
  const EncodeOptions limited{.indent = true, .maxBytes = 1 << 20};
  Edit edit;
  edit.set("b", Value::Integer(1));
  for (const Result<std::string>& r : {Encode(*doc, limited), Encode(*doc, edit, limited)}) {
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ErrTextTooLarge));
    EXPECT_EQ(r.error().message(), Encode(tree, limited).error().message());
  }

  // A set value past the limit, and a final line feed one byte past it.
  auto small = Document::Read(R"({"a": 1})");
  ASSERT_TRUE(small);
  Edit big;
  big.set("b", Value::String(std::string(2000, 'x')));
  auto tooBig = Encode(*small, big, {.maxBytes = 1000});
  ASSERT_FALSE(tooBig);
  EXPECT_TRUE(tooBig.error().is(ErrTextTooLarge));
  EXPECT_EQ(Shown(Encode(*small, {.maxBytes = 7})), R"({"a":1})");
  auto newline = Encode(*small, {.finalNewline = true, .maxBytes = 7});
  ASSERT_FALSE(newline);
  EXPECT_TRUE(newline.error().is(ErrTextTooLarge));
}

TEST(JsonDocument, AMovedDocumentStillWritesItsText) {
  // Decoded strings short enough to sit inside the document's own buffer,
  // and invalid UTF-8, which it reads from its sanitized copy.
  for (const std::string text : {R"({"k": "\u00e9\n", "\u0062": [1]})", "{\"k\": \"a\xff\", \"\xfe\": \"b\\n\"}"}) {
    SCOPED_TRACE(text);
    std::optional<Document> first = Document::Read(text);
    ASSERT_TRUE(first);
    std::optional<Document> moved = std::move(first);
    first.reset();
    const Value tree = Parsed(text);
    ExpectSameText(*moved, tree);

    std::optional<Document> assigned = Document::Read("[]");
    *assigned = std::move(*moved);
    moved.reset();
    ExpectSameText(*assigned, tree);
    Edit edit;
    edit.into("k").set("x", Value::Integer(1));
    Value changed = tree;
    Into(*changed.asObject(), "k").insert_or_assign("x", Value::Integer(1));
    EXPECT_EQ(Shown(Encode(*assigned, edit, kLayouts[1])), Shown(Encode(changed, kLayouts[1])));
    EXPECT_EQ(assigned->root().find("k")->type(), Type::kString);
  }
}

}  // namespace
}  // namespace tavrin::json
