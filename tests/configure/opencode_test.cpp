/*
 * Checks how the OpenCode setup finds its config file, renders the provider block, writes it into
 * the config and takes it out again. The file tests work in a temporary home: they write a config
 * and perhaps a credential file, run setup() or remove(), and then compare the exit status, both
 * output streams, the file bytes and the backups. Setup and removal judge their input differently,
 * above all for text after the closing brace, and the refusal tests pin that down. The streams
 * belong to the fixture and keep growing, so a test that runs several cases has to empty them.
 */
#include "configure/opencode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "support/temp_home.hpp"

namespace tavrin::configure {
namespace {

namespace stdfs = std::filesystem;
using testsupport::TempHome;

constexpr const char* kBaseURL = "https://gw.example/v1";

// The input is already in sorted key order with two-space indentation, so rendering has to give
// back the same text except for the one character that gets escaped.
TEST(ProviderBlockTest, IndentedRenderingForPastingByHand) {
  const std::string text = R"({
  "models": {
    "m1": {
      "name": "m1"
    }
  },
  "name": "TavrinHQ",
  "options": {
    "baseURL": "https://gw.example/v1?a<b"
  }
})";
  auto block = json::Parse(text);
  ASSERT_TRUE(block);
  auto rendered = ProviderBlockJSON(*block);
  ASSERT_TRUE(rendered.has_value()) << rendered.error().message();
  EXPECT_EQ(*rendered, std::string(text).replace(text.find('<'), 1, "\\u003c"));
  std::ostringstream out;
  PrintProviderBlock(out, *block);
  EXPECT_EQ(out.str(), "Add this \"provider.tavrin\" block to the \"provider\" object in your OpenCode config:\n" +
                           *rendered + "\n");
}

// The order of choice is XDG_CONFIG_HOME, then HOME, then USERPROFILE, then the callback. The
// folder .config is added for the last three but not for the first.
TEST(OpencodeConfigPathTest, Rules) {
  const fs::HomeDirFunc fallback = [] { return Result<stdfs::path>(stdfs::path("/fallback")); };
  struct Case {
    EnvMap vars;
    stdfs::path want;
  };
  // A variable that is set but empty counts as unset, as the third case shows. In the first,
  // "/xdg/./cfg/" has to be normalised to "/xdg/cfg", because paths compare element by element and
  // a leftover "." would make them differ.
  const Case cases[] = {
      {{{"XDG_CONFIG_HOME", "/xdg/./cfg/"}, {"HOME", "/home/u"}}, "/xdg/cfg/opencode/opencode.json"},
      {{{"HOME", "/home/u"}, {"USERPROFILE", "/profile"}}, "/home/u/.config/opencode/opencode.json"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", ""}, {"USERPROFILE", "/profile"}}, "/profile/.config/opencode/opencode.json"},
      {{}, "/fallback/.config/opencode/opencode.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want.string());
    EXPECT_EQ(OpencodeConfigPath(c.vars, fallback).value(), c.want);
  }

  // An error from the callback is passed on with the prefix "home dir: ".
  auto r = OpencodeConfigPath({}, [] { return Result<stdfs::path>(std::unexpected(Error("nobody"))); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "home dir: nobody");
  // An empty path is refused although the callback reports success; joined with the rest it would
  // give a path relative to the working directory.
  r = OpencodeConfigPath({}, [] { return Result<stdfs::path>(stdfs::path()); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "home dir: empty");
}

// The expected block as text, with its keys in sorted order. The same function feeds block(), so
// the input to setup and the expected output cannot drift apart.
std::string TavrinBlockText(const std::string& baseURL, const std::string& indent) {
  std::string s = R"({
  "models": {
    "m1": {
      "name": "m1"
    },
    "tavrin-flash": {
      "name": "TavrinHQ Flash"
    },
    "tavrin-select": {
      "name": "TavrinHQ Select"
    }
  },
  "name": "TavrinHQ",
  "npm": "@ai-sdk/openai-compatible",
  "options": {
    "apiKey": "{env:TAVRINHQ_API_KEY}",
    "baseURL": ")" + baseURL + R"("
  }
})";
  // The indent goes in after each newline, so the first line gets none: it follows "tavrin": on a
  // line that is already indented. With an indent of four spaces, the line holding "models" ends
  // up six deep.
  std::string out;
  for (char c : s) {
    out += c;
    if (c == '\n') out += indent;
  }
  return out;
}

// Setup and removal on real files in a temporary home.
class OpencodeFilesTest : public ::testing::Test {
 protected:

  stdfs::path configPath() const { return home_.configDir() / "opencode" / "opencode.json"; }
  stdfs::path authPath() const { return home_.path() / ".local" / "share" / "opencode" / "auth.json"; }
  void writeConfig(const std::string& s) { home_.WriteFile(configPath(), s); }
  void writeAuth(const std::string& s) { home_.WriteFile(authPath(), s); }
  // A missing file reads as "<missing>", which lets a comparison fail with a readable message and
  // needs no separate check.
  std::string read(const stdfs::path& p) const { return home_.ReadFile(p).value_or("<missing>"); }

  // Backups beside `p`, by name.
  std::vector<stdfs::path> backups(const stdfs::path& p) const {
    std::vector<stdfs::path> out;
    std::error_code ec;
    // The error_code overload turns a missing parent folder into an empty range where the other
    // overload would throw. The name must begin with that of p followed by ".bak.", so backups of
    // a neighbouring file are not counted.
    for (const auto& e : stdfs::directory_iterator(p.parent_path(), ec))
      if (e.path().filename().string().rfind(p.filename().string() + ".bak.", 0) == 0) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }

  // The provider block of a gateway offering m1.
  json::Value block() const { return *json::Parse(TavrinBlockText(kBaseURL, "")); }
  // Hands over the model names in an order that differs from the sorted one in the block, and the
  // success message must keep the order given here. The return value is the exit status.
  int setup() {
    return WriteOpencodeProvider(configPath(), block(), {"tavrin-select", "tavrin-flash", "m1"}, out_, err_);
  }
  // The environment supplies the config location, while the callback supplies the home for the
  // credential file. The callback reads homeFolder when it is called, so a test can redirect it
  // beforehand.
  int remove() {
    return RemoveOpencode(home_.env(), [this] { return Result<stdfs::path>(homeFolder); }, out_, err_);
  }

  // Must stay declared before homeFolder, whose initialiser calls path() on it.
  TempHome home_;
  stdfs::path homeFolder = home_.path();  // where "~" points
  std::ostringstream out_, err_;
};

TEST_F(OpencodeFilesTest, SetupCreatesTheFile) {
  ASSERT_EQ(setup(), 0) << err_.str();
  // The block sits two objects deep, under "provider" and "tavrin", hence the four-space indent.
  EXPECT_EQ(read(configPath()), "{\n  \"provider\": {\n    \"tavrin\": " +
                                    TavrinBlockText(kBaseURL, "    ") + "\n  }\n}\n");
  EXPECT_TRUE(backups(configPath()).empty());
  if (testsupport::kModeBits) {
    EXPECT_EQ(testsupport::ModeOf(configPath()), 0600u);
  }
  EXPECT_EQ(out_.str(), "wrote tavrin provider into " + configPath().string() +
                            "\nmodels: tavrin-select, tavrin-flash, m1\n"
                            "Your key is not written into this file; provider.tavrin references TAVRINHQ_API_KEY, so "
                            "that variable must be set (start OpenCode with `tavrin opencode`, or export it) or "
                            "requests fail with 401. `tavrin status` shows your login.\n");
  EXPECT_EQ(err_.str(), "");
}

// Unlike the recipe merge, this path keeps values as they were written: 1.50, 1e3 and -0.0 retain
// their spelling and < and & stay unescaped. Keys are still sorted and the layout is redone.
TEST_F(OpencodeFilesTest, SetupKeepsTheRestAndBacksUp) {
  // The text after the closing brace does not stop setup. It is dropped from the rewritten file
  // and lives on in the backup, whereas removal refuses a file of this kind.
  const std::string old =
      "{\"theme\": \"a<b&c>\", \"model\": \"other/x\", \"limits\": [1.50, 1e3, -0.0],\n"
      " \"provider\": {\"other\": {\"k\": 1}, \"tavrin\": {\"stale\": true}}}\n// trailing note\n";
  writeConfig(old);
  ASSERT_EQ(setup(), 0) << err_.str();

  const std::string got = read(configPath());
  EXPECT_EQ(got, "{\n"
                 "  \"limits\": [\n    1.50,\n    1e3,\n    -0.0\n  ],\n"
                 "  \"model\": \"other/x\",\n"
                 "  \"provider\": {\n    \"other\": {\n      \"k\": 1\n    },\n    \"tavrin\": " +
                     TavrinBlockText(kBaseURL, "    ") +
                     "\n  },\n"
                     "  \"theme\": \"a<b&c>\"\n"
                     "}\n");
  auto b = backups(configPath());
  ASSERT_EQ(b.size(), 1u);
  // The backup holds the old bytes exactly, including the trailing note.
  EXPECT_EQ(read(b[0]), old);

  // Every run rewrites and backs up again.
  ASSERT_EQ(setup(), 0);
  EXPECT_EQ(backups(configPath()).size(), 2u);
  // A second run gives the same bytes as the first, so repeating setup changes nothing but the
  // number of backups.
  EXPECT_EQ(read(configPath()), got);
}

// Each round overwrites the result of the round before, so each blank or null text is what setup
// really meets.
TEST_F(OpencodeFilesTest, SetupTreatsBlankAndNullAsEmpty) {
  for (const std::string content : {"", " \n\t\r\n", "null"}) {
    SCOPED_TRACE(content);
    writeConfig(content);
    out_.str("");
    ASSERT_EQ(setup(), 0) << err_.str();
    // Compares the beginning of the file only; the full text is covered by SetupCreatesTheFile.
    EXPECT_EQ(read(configPath()).rfind("{\n  \"provider\": {\n    \"tavrin\": {", 0), 0u);
  }
}

// A refusal returns 1, writes nothing to standard output, leaves the config bytes alone and makes
// no backup. When the config cannot be edited by the tool, the block is printed for pasting by
// hand.
TEST_F(OpencodeFilesTest, SetupRefusals) {
  // This local hides the fixture's block() inside the test; setup() still calls the method.
  const std::string block = "Add this \"provider.tavrin\" block to the \"provider\" object in your OpenCode config:\n" +
                            TavrinBlockText(kBaseURL, "") + "\n";
  struct Case {
    std::string name;
    std::string config;
    bool jsonc;
    std::string errPrefix;  // what stderr starts with
    bool printsBlock;
  };
  const std::string cfg = configPath().string();
  // The provider section that is a list is the one case without the printed block: there the file
  // parses, but the place for the block has the wrong type.
  const Case cases[] = {
      {"comment first", "// mine\n{\"a\": 1}\n", false, "opencode: parse " + cfg + ": ", true},
      {"trailing comma", "{\"a\": 1,}\n", false, "opencode: parse " + cfg + ": ", true},
      {"array", "[1]", false, "opencode: parse " + cfg + ": ", true},
      {"jsonc beside", "{\"a\": 1}\n", true,
       "opencode: " + (configPath().parent_path() / "opencode.jsonc").string() +
           " exists and cannot be edited safely. Add the tavrin provider block by hand.\n",
       true},
      {"provider list", "{\"provider\": [1]}", false,
       "opencode: provider section in " + cfg + " is not an object\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    err_.str("");
    out_.str("");
    writeConfig(c.config);
    const stdfs::path jsonc = configPath().parent_path() / "opencode.jsonc";
    if (c.jsonc) home_.WriteFile(jsonc, "{}");
    EXPECT_EQ(setup(), 1);
    const std::string err = err_.str();
    EXPECT_EQ(err.rfind(c.errPrefix, 0), 0u) << err;
    // An expected prefix ending in ": " stands for a parse failure. The parser's own wording
    // follows it and is not compared, but the hint about comments and trailing commas must be
    // there.
    if (c.errPrefix.ends_with(": ")) {
      EXPECT_NE(err.find("(the file may contain comments or trailing commas, which tavrin does not edit)\n"),
                std::string::npos)
          << err;
    }
    // Comparing against the flag checks both directions: the block must appear where it is wanted
    // and must be absent where it is not.
    EXPECT_EQ(err.ends_with(block), c.printsBlock) << err;
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(read(configPath()), c.config);
    EXPECT_TRUE(backups(configPath()).empty());
    // A leftover opencode.jsonc would make the next case fail for the wrong reason. Removing a
    // path that does not exist is not an error.
    stdfs::remove(jsonc);
  }
}

// The model setting goes because it starts with "tavrin/", and the provider section goes with it
// once its last entry is removed. Number spelling such as 1.50 survives.
TEST_F(OpencodeFilesTest, RemoveTakesOutOurEntries) {
  writeConfig(R"({"model": "tavrin/m1", "provider": {"tavrin": {"x": 1}}, "n": 1.50})");
  writeAuth(R"({"tavrin": {"type": "api", "key": "k"}, "other": {"type": "oauth"}})");
  ASSERT_EQ(remove(), 0) << err_.str();
  EXPECT_EQ(read(configPath()), "{\n  \"n\": 1.50\n}\n");
  EXPECT_EQ(read(authPath()), "{\n  \"other\": {\n    \"type\": \"oauth\"\n  }\n}\n");
  EXPECT_EQ(out_.str(), "removed tavrin entries from " + configPath().string() + "\nremoved tavrin entries from " +
                            authPath().string() + "\n");
  ASSERT_EQ(backups(configPath()).size(), 1u);
  EXPECT_EQ(read(backups(configPath())[0]), R"({"model": "tavrin/m1", "provider": {"tavrin": {"x": 1}}, "n": 1.50})");
  // Each rewritten file gets its own backup beside it.
  EXPECT_EQ(backups(authPath()).size(), 1u);
}

// The match is case-sensitive, so "Tavrin/m1" counts as someone else's model and stays. The
// provider section stays too, since it still holds an entry, and the absent credential file is not
// mentioned in the output.
TEST_F(OpencodeFilesTest, RemoveKeepsOtherProvidersAndModels) {
  writeConfig(R"({"model": "Tavrin/m1", "provider": {"tavrin": {}, "other": {}}})");
  ASSERT_EQ(remove(), 0) << err_.str();
  EXPECT_EQ(read(configPath()), "{\n  \"model\": \"Tavrin/m1\",\n  \"provider\": {\n    \"other\": {}\n  }\n}\n");
  EXPECT_EQ(out_.str(), "removed tavrin entries from " + configPath().string() + "\n");
}

// With nothing of ours inside, the files are not even reformatted: the config keeps its one-line
// layout and gets no backup.
TEST_F(OpencodeFilesTest, RemoveWithNothingToDo) {
  const std::string config = R"({"model": "other/m", "provider": {"other": {}}})";
  writeConfig(config);
  writeAuth(R"({"other": {}})");
  ASSERT_EQ(remove(), 0);
  EXPECT_EQ(out_.str(), "nothing to remove\n");
  EXPECT_EQ(read(configPath()), config);
  EXPECT_TRUE(backups(configPath()).empty());
  EXPECT_TRUE(backups(authPath()).empty());

  // No files at all.
  stdfs::remove(configPath());
  stdfs::remove(authPath());
  out_.str("");
  ASSERT_EQ(remove(), 0);
  EXPECT_EQ(out_.str(), "nothing to remove\n");
  // Removal must not create a config that was not there.
  EXPECT_FALSE(stdfs::exists(configPath()));
}

// A refusal for either file leaves the config as it was. The "bad auth" case proves the order: its
// config does hold a removable entry, so both files must have been checked before the first write.
TEST_F(OpencodeFilesTest, RemoveRefusals) {
  const std::string cfg = configPath().string();
  const std::string leaving = "; leaving your OpenCode config unchanged.\n";
  struct Case {
    std::string name;
    std::string config;
    std::string auth;
    bool jsonc;
    std::string err;  // exact, or a prefix when it ends in ": "
  };
  const Case cases[] = {
      {"trailing comment", "{\"provider\": {\"tavrin\": {}}}\n// note\n", "", false,
       "opencode: parse " + cfg +
           ": unexpected trailing data (the file may contain comments or trailing commas, which tavrin does not "
           "edit)" + leaving},
      {"second object", "{\"provider\": {\"tavrin\": {}}} {}", "", false,
       "opencode: parse " + cfg +
           ": unexpected trailing data (the file may contain comments or trailing commas, which tavrin does not "
           "edit)" + leaving},
      {"comment first", "// x\n{}", "", false, "opencode: parse " + cfg + ": "},
      {"provider list", "{\"provider\": [\"tavrin\"], \"model\": \"tavrin/x\"}", "", false,
       "opencode: provider section in " + cfg + " is not an object" + leaving},
      {"jsonc", "{\"model\": \"tavrin/x\"}", "", true,
       "opencode: " + (configPath().parent_path() / "opencode.jsonc").string() +
           " exists and cannot be edited safely" + leaving},
      {"bad auth", "{\"model\": \"tavrin/x\"}", "{\"tavrin\": {}} trailing", false,
       "opencode: parse " + authPath().string() + ": unexpected trailing data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    err_.str("");
    out_.str("");
    writeConfig(c.config);
    // An empty auth text in the table means that no credential file is written at all.
    if (!c.auth.empty()) writeAuth(c.auth);
    const stdfs::path jsonc = configPath().parent_path() / "opencode.jsonc";
    if (c.jsonc) home_.WriteFile(jsonc, "{}");
    EXPECT_EQ(remove(), 1);
    // An expectation without a closing newline is treated as a prefix, which also covers the "bad
    // auth" entry. In both situations the message must still end with the promise that the config
    // is unchanged.
    if (c.err.ends_with(": ") || !c.err.ends_with("\n")) {
      EXPECT_EQ(err_.str().rfind(c.err, 0), 0u) << err_.str();
      EXPECT_TRUE(err_.str().ends_with(leaving)) << err_.str();
    } else {
      EXPECT_EQ(err_.str(), c.err);
    }
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(read(configPath()), c.config);
    EXPECT_TRUE(backups(configPath()).empty());
    stdfs::remove(jsonc);
    // Without this, a broken credential file would carry over into a case that comes after it.
    stdfs::remove(authPath());
  }
}

TEST_F(OpencodeFilesTest, RemoveReportsFilesAlreadyChanged) {
  if (!testsupport::kPathMax4096) GTEST_SKIP() << "the path-length limit here is not PATH_MAX";
  writeConfig(R"({"model": "tavrin/m1"})");
  // Move the home folder so deep that the credential file can still be read
  // but a backup name beside it passes the system's path-length limit: the
  // second file fails after the first was rewritten, whoever runs the test.
  stdfs::path deep = home_.path();
  // 200 characters keep each folder name under the usual 255-byte limit for one name. Every round
  // adds 201 with the slash, so the loop ends with a length between 3,846 and 4,046.
  const std::string segment(200, 'd');
  while (deep.string().size() < 4096 - 250) deep /= segment;
  const stdfs::path tail = stdfs::path(".local") / "share" / "opencode" / "auth.json";
  // Pads the path to a fixed length. The tail has 31 characters, so this name gets 4,052 minus the
  // current length, between 6 and 206. With two slashes the full credential path comes to 4,085
  // characters, which can be opened but leaves about ten for a backup suffix.
  deep /= std::string(4096 - 12 - deep.string().size() - tail.string().size() - 1, 'h');
  stdfs::create_directories(deep / tail.parent_path());
  const stdfs::path auth = deep / tail;
  home_.WriteFile(auth, R"({"tavrin": {}})");
  // Redirects the credential file alone. The config is still found through the environment and
  // stays in the ordinary temporary home.
  homeFolder = deep;

  EXPECT_EQ(remove(), 1);
  const std::string err = err_.str();
  EXPECT_EQ(err.rfind("opencode: create backup: ", 0), 0u) << err;
  // After a partial run the message names the files that were already rewritten, and not the usual
  // "unchanged" ending.
  EXPECT_TRUE(err.ends_with("; files already changed: " + configPath().string() + ".\n")) << err;
  EXPECT_EQ(read(configPath()), "{}\n");
  EXPECT_EQ(read(auth), R"({"tavrin": {}})");
  EXPECT_EQ(out_.str(), "");
}

}  // namespace
}  // namespace tavrin::configure
