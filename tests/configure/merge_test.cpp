/*
 * Checks the JSON merge layer from the bottom up: merging two trees, filling placeholders, reading
 * a file into an object, writing an object as text, and then the whole path on real files in a
 * temporary home. The file tests write a starting text, call MergeJSONAt with a patch, and compare
 * the resulting bytes, the error message and the backups left beside the file. Trees are compared
 * as compact text, so a literal in the test stands for a whole tree. Several tests use one
 * function as the yardstick for another, such as LoadJSONMap for the errors of MergeJSONAt.
 */
#include "configure/merge.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/small_stack.hpp"
#include "support/temp_home.hpp"

namespace tavrin::configure {
namespace {

using testsupport::TempHome;

// A literal that does not parse marks the test as failed and yields an empty object, so the caller
// can go on without reading a value that is not there.
json::Object Obj(std::string_view text) {
  auto o = json::ParseObject(text);
  EXPECT_TRUE(o) << text;
  return o ? *o : json::Object{};
}

// HTML escaping is switched off here so that expected strings can hold < and & as typed. Keys come
// out in sorted order, which makes equal trees give equal strings.
std::string CompactOf(const json::Object& o) {
  auto s = json::Encode(json::Value(o), {.escapeHTML = false});
  return s ? *s : "<encode failed>";
}

// Looks at one directory without descending, and accepts ".bak." anywhere in the name, so backups
// of different files in the same folder are counted together. A directory that does not exist
// gives an empty list instead of an exception.
std::vector<std::string> BackupsIn(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().find(".bak.") != std::string::npos)
      out.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so sorting is what makes the list repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

// Objects merge key by key, and other kinds of value are replaced by the patch. The exception is
// an object under the key "tavrin", which is replaced as a whole at any of the depths tried here.
TEST(DeepMerge, MergesObjectsButReplacesTavrinArraysAndScalars) {
  struct Case {
    const char* dst;
    const char* src;
    const char* want;
  };
  // In the third case a plain merge would give {"old":1,"keep":2,"new":3}; because the key is
  // "tavrin", the old object goes entirely and {"new":3} is left. The null case shows that null
  // overwrites a value and does not delete the key.
  const Case cases[] = {
      {R"({"a":1,"b":{"x":1}})", R"({"b":{"y":2}})", R"({"a":1,"b":{"x":1,"y":2}})"},
      {R"({"providers":{"other":{"k":1},"tavrin":{"old":true}}})",
       R"({"providers":{"tavrin":{"baseUrl":"u"}}})", R"({"providers":{"other":{"k":1},"tavrin":{"baseUrl":"u"}}})"},
      {R"({"a":{"b":{"tavrin":{"old":1,"keep":2}}}})", R"({"a":{"b":{"tavrin":{"new":3}}}})",
       R"({"a":{"b":{"tavrin":{"new":3}}}})"},
      {R"({"list":[1,2,3]})", R"({"list":[4]})", R"({"list":[4]})"},
      {R"({"a":{"x":1}})", R"({"a":null})", R"({"a":null})"},
      {R"({"a":"text"})", R"({"a":{"x":1}})", R"({"a":{"x":1}})"},
      {R"({"a":{"x":1}})", R"({"a":"text"})", R"({"a":"text"})"},
      {R"({})", R"({"tavrin":{"x":1}})", R"({"tavrin":{"x":1}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dst);
    const json::Object dst = Obj(c.dst);
    const json::Object src = Obj(c.src);
    EXPECT_EQ(CompactOf(DeepMerge(&dst, src)), c.want);
    // Parses the literal afresh for the comparison, so a merge that wrote through the pointer into
    // dst would show up here.
    EXPECT_EQ(CompactOf(dst), CompactOf(Obj(c.dst))) << "the destination is left alone";
  }
  // A null destination counts as an empty object, and the result is the patch alone.
  EXPECT_EQ(CompactOf(DeepMerge(nullptr, Obj(R"({"a":1})"))), R"({"a":1})");
}

TEST(ApplyTemplates, FillsKnownPlaceholdersInStringsOnly) {
  // The value of apiKey itself contains a placeholder. It must come out as K{{baseUrl}}, which
  // shows that inserted text is not scanned a second time.
  const TemplateValues values = {{"baseUrl", "https://gw/v1"}, {"apiKey", "K{{baseUrl}}"}};
  const json::Value patch(Obj(R"({
    "url": "{{baseUrl}}/x?{{baseUrl}}",
    "{{baseUrl}}": "key stays",
    "nested": [{"k": "{{apiKey}}"}, 1.5, true, null],
    "unknown": "{{nokey}} and {{baseUrl",
    "braces": "{{{{baseUrl}}}}"
  })"));
  const json::Value got = ApplyTemplates(patch, values);
  ASSERT_TRUE(got.isObject());
  // The key {{baseUrl}} comes last because '{' sorts after the lowercase letters.
  EXPECT_EQ(CompactOf(*got.asObject()),
            R"({"braces":"{{https://gw/v1}}","nested":[{"k":"K{{baseUrl}}"},1.5,true,null],)"
            R"("unknown":"{{nokey}} and {{baseUrl","url":"https://gw/v1/x?https://gw/v1",)"
            R"("{{baseUrl}}":"key stays"})");
  EXPECT_EQ(patch.get("url").stringOr(""), "{{baseUrl}}/x?{{baseUrl}}") << "the input is left alone";
}

TEST(DeepMerge, MergesAndFillsTheDeepestAcceptedNestingOnASmallStack) {
  // The work runs inside the lambda so that it happens on the small stack. A failed ASSERT in
  // there leaves the lambda, not the test, which is why the runner's own result is asserted as
  // well.
  ASSERT_TRUE(testsupport::RunOnSmallStack([] {
    // The loop starts at 1 because inner is itself an object and supplies the last level. If
    // MaxDepth were 3, the text would be {"a":{"a": followed by inner and }}, which is three
    // levels in all.
    auto nested = [](std::string_view inner) {
      std::string s;
      for (int i = 1; i < json::MaxDepth; ++i) s += R"({"a":)";
      return s + std::string(inner) + std::string(json::MaxDepth - 1, '}');
    };
    const json::Object dst = Obj(nested(R"({"keep":1})"));
    const json::Object patch = Obj(nested(R"({"url":"{{baseUrl}}"})"));
    const json::Value filled = ApplyTemplates(json::Value(patch), {{"baseUrl", "https://gw/v1"}});
    ASSERT_TRUE(filled.isObject());
    // Both trees share the whole chain of "a" keys, so the merge has to descend to the innermost
    // object before "keep" and "url" meet.
    EXPECT_EQ(CompactOf(DeepMerge(&dst, *filled.asObject())), nested(R"({"keep":1,"url":"https://gw/v1"})"));
  }));
}

TEST(MarshalMerged, WritesSortedIndentedEscapedShortestNumbers) {
  // The numbers sit on both sides of the points where the notation changes: 1e21 and 1e-7 are
  // written with an exponent, while 1.5e-6 and the twenty-digit integer are written out in full.
  auto in = json::ParseObject(
      R"({"z": 1.0, "big": 12345678901234567890, "tiny": 0.0000001, "huge": 1e21, "mid": 1.5e-6,)"
      R"( "s": "a<b>&c\u2028\u2029", "empty": {}, "none": [], "list": [1, {"b": 2, "a": null}]})");
  ASSERT_TRUE(in) << in.error().message();
  // The writer is given what LoadJSONMap produces: numbers as doubles.
  TempHome home;
  auto path = home.WriteFile("in.json", *json::Encode(json::Value(*in)));
  auto loaded = LoadJSONMap(path);
  ASSERT_TRUE(loaded) << loaded.error().message();
  auto text = MarshalMerged(*loaded);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text,
            "{\n"
            "  \"big\": 12345678901234567000,\n"
            "  \"empty\": {},\n"
            "  \"huge\": 1e+21,\n"
            "  \"list\": [\n"
            "    1,\n"
            "    {\n"
            "      \"a\": null,\n"
            "      \"b\": 2\n"
            "    }\n"
            "  ],\n"
            "  \"mid\": 0.0000015,\n"
            "  \"none\": [],\n"
            "  \"s\": \"a\\u003cb\\u003e\\u0026c\\u2028\\u2029\",\n"
            "  \"tiny\": 1e-7,\n"
            "  \"z\": 1\n"
            "}\n");
  EXPECT_EQ(*MarshalMerged({}), "{}\n");
}

TEST(LoadJSONMap, EmptyBlankNullAndMissingFilesAreEmptyObjects) {
  TempHome home;
  for (const char* content : {"", " \t\r\n", "null", " null\n"}) {
    SCOPED_TRACE(content);
    auto got = LoadJSONMap(home.WriteFile("f.json", content));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(got->empty());
  }
  // A missing file is a success with an empty object, which lets a first run create the file
  // through the same path as a later one.
  auto missing = LoadJSONMap(home / "nope.json");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
}

TEST(LoadJSONMap, RefusesAnythingButOneObject) {
  TempHome home;
  // Besides wrong shapes, trailing text, a trailing comma and a comment, the list holds 1e400,
  // which is valid JSON grammar but larger than a double can hold. It is refused and not turned
  // into infinity.
  for (const char* content : {"[1, 2]", "\"s\"", "{} {}", "{\"a\": 1,}", "// c\n{}", "{\"n\": 1e400}"}) {
    SCOPED_TRACE(content);
    auto path = home.WriteFile("f.json", content);
    auto got = LoadJSONMap(path);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message().starts_with("parse " + path.string() + ": ")) << got.error().message();
  }
  // A directory exists but cannot be read as a file, so it must not pass as missing. The prefix is
  // "read" here and "parse" above, which tells the two kinds of failure apart.
  std::filesystem::create_directories(home / "adir");
  auto dir = LoadJSONMap(home / "adir");
  ASSERT_FALSE(dir);
  EXPECT_TRUE(dir.error().message().starts_with("read " + (home / "adir").string() + ": "));
}

TEST(LoadJSONMap, LastOfDuplicateKeysWins) {
  TempHome home;
  auto got = LoadJSONMap(home.WriteFile("f.json", R"({"a": 1, "a": 2})"));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(CompactOf(*got), R"({"a":2})");
}

// The homeDir callback captures the fixture and asks home for its path at the time of the call, so
// "~" in these tests resolves to the temporary folder. The values are the ones the expected file
// texts repeat.
class MergeAt : public ::testing::Test {
 protected:
  TempHome home;
  fs::HomeDirFunc homeDir = [this] { return Result<std::filesystem::path>(home.path()); };
  const TemplateValues values{{"baseUrl", "https://gw.example/v1"}, {"apiKey", "tvk_live_x"}};
};

// Neither the file nor its parent folders exist, so the merge has to create both. With no old
// bytes there is nothing to back up, even though the backup flag is true.
TEST_F(MergeAt, CreatesAMissingFileWithoutBackup) {
  const json::Object patch = Obj(R"({"provider": {"tavrin": {"url": "{{baseUrl}}"}}})");
  ASSERT_TRUE(MergeJSONAt("~/deep/er/conf.json", "", &patch, true, values, homeDir));
  EXPECT_EQ(home.ReadFile("deep/er/conf.json"),
            "{\n  \"provider\": {\n    \"tavrin\": {\n      \"url\": \"https://gw.example/v1\"\n    }\n  }\n}\n");
  EXPECT_TRUE(BackupsIn(home / "deep/er").empty());
  // Permission bits are compared just where the platform has them. The new file must be readable
  // and writable by its owner and closed to others.
  if (testsupport::kModeBits) {
    EXPECT_EQ(std::filesystem::status(home / "deep/er/conf.json").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
}

TEST_F(MergeAt, MergesIntoTheFileAndBacksUpItsOldBytes) {
  const std::string before = R"({"b": {"x": 1.0}, "a": 1, "s": "a<b"})";
  home.WriteFile("conf.json", before);
  const json::Object patch = Obj(R"({"b": {"y": 2}})");
  ASSERT_TRUE(MergeJSONAt("~/conf.json", "deep", &patch, true, values, homeDir));
  EXPECT_EQ(home.ReadFile("conf.json"),
            "{\n  \"a\": 1,\n  \"b\": {\n    \"x\": 1,\n    \"y\": 2\n  },\n  \"s\": \"a\\u003cb\"\n}\n");
  auto backups = BackupsIn(home.path());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(home.ReadFile(backups[0]), before);

  // Every run rewrites and backs up again, even when nothing changes.
  ASSERT_TRUE(MergeJSONAt("~/conf.json", "deep", &patch, true, values, homeDir));
  // The two backups must have different names even though the runs follow each other at once; a
  // name that was reused would leave the count at one.
  EXPECT_EQ(BackupsIn(home.path()).size(), 2u);
  ASSERT_TRUE(MergeJSONAt("~/conf.json", "deep", &patch, false, values, homeDir));
  EXPECT_EQ(BackupsIn(home.path()).size(), 2u);
}

// The cases fail at different stages: the mode, an empty path, a "~name" path that is not the
// caller's own home, and a file that holds an array. Backups are requested each time, so their
// absence at the end shows that each failure came before the backup step.
TEST_F(MergeAt, FailuresLeaveTheFileAsItWas) {
  const std::string before = "{\"keep\": true}";
  auto path = home.WriteFile("conf.json", before);
  const json::Object patch = Obj(R"({"x": 1})");

  auto mode = MergeJSONAt("~/conf.json", "shallow", &patch, true, values, homeDir);
  ASSERT_FALSE(mode);
  EXPECT_EQ(mode.error().message(), "unsupported merge mode \"shallow\"");

  auto empty = MergeJSONAt("", "", &patch, true, values, homeDir);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "empty configure path");

  auto user = MergeJSONAt("~bob/conf.json", "", &patch, true, values, homeDir);
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().message(), "invalid home path: \"~bob/conf.json\"");

  home.WriteFile("list.json", "[1, 2]");
  auto list = MergeJSONAt("~/list.json", "", &patch, true, values, homeDir);
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().message().starts_with("parse " + (home / "list.json").string() + ": "));
  EXPECT_EQ(home.ReadFile("list.json"), "[1, 2]");

  EXPECT_EQ(home.ReadFile("conf.json"), before);
  EXPECT_TRUE(BackupsIn(home.path()).empty());
}

// The indentation of a line grows with its depth, so the written text grows with the square of the
// nesting while the input grows in step with it.
TEST_F(MergeAt, ARewriteTooLargeToReadBackIsRefusedBeforeAnythingIsWritten) {
  // 60 KB nested 9,990 levels deep: indented, it would take some 400 MB.
  std::string deep;
  // Each level adds the five characters {"a": and one closing brace, so the input is 9,990 × 6 + 1
  // = 59,941 bytes.
  for (int i = 0; i < 9990; ++i) deep += R"({"a":)";
  deep += "1" + std::string(9990, '}');
  home.WriteFile("conf.json", deep);
  const json::Object patch = Obj(R"({"x": 1})");
  auto r = MergeJSONAt("~/conf.json", "", &patch, true, values, homeDir);
  ASSERT_FALSE(r);
  // The error keeps its identity as ErrTextTooLarge under the added "marshal" prefix, so callers
  // can test for it without comparing text.
  EXPECT_TRUE(r.error().is(json::ErrTextTooLarge));
  EXPECT_EQ(r.error().message(), "marshal " + (home / "conf.json").string() +
                                     ": the text would exceed 64 MiB, the most tavrin reads back; the file is left as it was");
  EXPECT_EQ(home.ReadFile("conf.json"), deep);
  EXPECT_TRUE(BackupsIn(home.path()).empty());
}

// The rule is that the bytes MergeJSONAt writes equal those of parsing the file, merging the patch
// and marshalling the result, whichever reading route it takes.
TEST_F(MergeAt, WritesWhatTheMergedTreeWritesWhicheverWayTheFileIsRead) {
  struct Case {
    std::string file;
    const char* patch;
  };
  const std::vector<Case> cases = {
      {R"({"provider": {"tavrin": {"old": 1, "keep": 2}, "other": {"k": 1}}, "a": {"b": {"tavrin": {"x": 1}, "c": 0}}})",
       R"({"provider": {"tavrin": {"url": "u"}, "other": {"n": 2}}, "a": {"b": {"tavrin": {"y": 2}, "c": {"d": 1}}}})"},
      {R"({"s": "text", "l": [1], "n": null, "o": {"p": {}}})",
       R"({"s": {"x": 1}, "l": {"y": [2.50]}, "n": {"z": 3}, "o": {"p": {"q": {"r": {}}}}})"},
      {R"({"f": 1.50, "e": 1e21, "big": 12345678901234567890, "neg": -0, "t": 1.5e-7, "list": [1.0, 2.50, {"g": 1E2}]})",
       R"({"p": 2.50, "q": 1e21})"},
      {"{\"z\": 1, \"\\u0061\": {\"x\": 1}, \"a\": {\"y\": \"<\xff>\\u2028\"}, \"z\": {\"w\": 1}}", R"({"a": {"w": 1}, "z": {"v": 2}})"},
      {"{}", R"({"tavrin": {"k": 1}})"},
      // Read as a tree: a surrogate escape, a number too small for a double,
      // null, blank text, a byte-order mark before text the tree reader takes.
      {R"({"emoji": "\ud83d\ude00", "a": {"b": 1}})", R"({"a": {"c": 2}})"},
      {R"({"tiny": 1e-400, "k": 1})", R"({"k": {"x": 1}})"},
      {"null", R"({"a": 1})"},
      {" \n\t", R"({"a": 1})"},
      {"\xEF\xBB\xBF{\"a\": 1}", R"({"b": 2})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    home.WriteFile("conf.json", c.file);
    const json::Object patch = Obj(c.patch);
    ASSERT_TRUE(MergeJSONAt("~/conf.json", "", &patch, false, {}, homeDir));
    json::Object before;
    // Blank text is not handed to ParseObject; the object simply stays empty, matching how
    // LoadJSONMap treats such a file. The text "null" and the one with a byte-order mark do go
    // through the parser.
    if (c.file.find_first_not_of(" \t\r\n") != std::string::npos) {
      auto parsed = json::ParseObject(c.file);
      ASSERT_TRUE(parsed) << parsed.error().message();
      before = std::move(*parsed);
    }
    auto want = MarshalMerged(DeepMerge(&before, patch));
    ASSERT_TRUE(want) << want.error().message();
    EXPECT_EQ(home.ReadFile("conf.json"), *want);
  }
}

// Whichever route MergeJSONAt takes, a refused file must give the same message as LoadJSONMap. The
// last content combines a byte-order mark with a lone low surrogate escape.
TEST_F(MergeAt, FilesTheTreeReaderRefusesFailAsTheyAlwaysDid) {
  const json::Object patch = Obj(R"({"x": 1})");
  for (const char* content : {R"({"n": [1, 1e400]})", "[1, 2]", "\"s\"", "{\"a\": 1} x", "\xEF\xBB\xBF{\"s\": \"\\udfff\"}"}) {
    SCOPED_TRACE(content);
    auto path = home.WriteFile("conf.json", content);
    auto r = MergeJSONAt("~/conf.json", "", &patch, true, values, homeDir);
    ASSERT_FALSE(r);
    auto load = LoadJSONMap(path);
    ASSERT_FALSE(load);
    EXPECT_EQ(r.error().message(), load.error().message());
    EXPECT_TRUE(r.error().message().starts_with("parse ")) << r.error().message();
    EXPECT_EQ(home.ReadFile("conf.json"), content);
  }
  EXPECT_TRUE(BackupsIn(home.path()).empty());
}

// A null patch still rewrites the file, so the effect is pure reformatting: 1.0 becomes 1 and the
// array is spread over lines.
TEST_F(MergeAt, AbsentPatchCountsAsEmpty) {
  home.WriteFile("conf.json", R"({"a": [1.0]})");
  ASSERT_TRUE(MergeJSONAt("~/conf.json", "", nullptr, false, values, homeDir));
  EXPECT_EQ(home.ReadFile("conf.json"), "{\n  \"a\": [\n    1\n  ]\n}\n");
}

// The first half checks that both files are filled from the same values; the second shows that a
// failure in the companion does not undo the main file.
TEST_F(MergeAt, CompanionAuthFileIsMergedAfterTheMainFile) {
  recipes::ConfigureSpec spec;
  spec.Strategy = "merge_json";
  spec.Path = "~/main.json";
  spec.Patch = Obj(R"({"url": "{{baseUrl}}"})");
  spec.Auth = recipes::AuthCompanion{.Path = "~/auth.json", .Merge = "", .Patch = Obj(R"({"key": "{{apiKey}}"})")};
  ASSERT_TRUE(ConfigureMergeJSON(values, spec, homeDir));
  EXPECT_EQ(home.ReadFile("main.json"), "{\n  \"url\": \"https://gw.example/v1\"\n}\n");
  EXPECT_EQ(home.ReadFile("auth.json"), "{\n  \"key\": \"tvk_live_x\"\n}\n");

  home.WriteFile("auth.json", "[]");
  // With the earlier main file gone, its presence at the end can only come from this second run.
  std::filesystem::remove(home / "main.json");
  auto r = ConfigureMergeJSON(values, spec, homeDir);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("auth file: parse ")) << r.error().message();
  EXPECT_TRUE(home.ReadFile("main.json")) << "the main file stays written";
}

}  // namespace
}  // namespace tavrin::configure
