/*
 * Checks how an agent is judged to be installed: a rule matches when its path exists or when one
 * of its programs is found, and an agent is detected when one of its rules matches. The program
 * search and the home folder are passed in as functions, so the tests replace them with a
 * recording fake and a temporary folder. The expansion of a leading tilde, which the path half
 * relies on, is tested first on its own.
 */
#include "detect/detect.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/home.hpp"
#include "support/temp_home.hpp"

namespace tavrin::detect {
namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::TempHome;

// A search that finds exactly the names listed, and records what it was asked.
struct FakeSearch {
  std::vector<std::string> present;
  std::vector<std::string> asked;
  // The returned function captures this, so the FakeSearch must outlive it and stay in place. The
  // asked list grows over all calls and is not reset between them.
  LookPathFunc fn() {
    return [this](std::string_view name) -> Result<std::filesystem::path> {
      // Recorded before the lookup, so names that are not found appear in the list too.
      asked.emplace_back(name);
      for (const auto& p : present)
        if (p == name) return std::filesystem::path("/bin") / p;
      return Fail(Error("not found"));
    };
  }
};

TEST(ExpandHome, OnlyTildeAndTildeSlashAreExpanded) {
  TempHome home;
  const auto h = home.path();
  struct Case {
    std::string in;
    std::filesystem::path want;
  };
  const Case cases[] = {
      {"~", h},
      {"~/.pi/agent/models.json", h / ".pi" / "agent" / "models.json"},
      {"~/a/../b//c", h / "b" / "c"},
      {"~/", h},
      {"~//x", h / "x"},
      {"~\\x", "~\\x"},
      {"~bob/x", "~bob/x"},
      {"rel/x", "rel/x"},
      {"/abs/x", "/abs/x"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // Expansion also normalises the text: "~/a/../b//c" becomes b/c under the home folder,
    // although the test creates no folder named a.
    auto got = fs::ExpandHome(c.in, fs::TildeRule::kDetection);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ExpandHome, FailsWithoutAHomeFolder) {
  TempHome home;
  ScopedEnv noHome("HOME", std::nullopt);
  noHome.Set("USERPROFILE", std::nullopt);
  EXPECT_FALSE(fs::ExpandHome("~/x", fs::TildeRule::kDetection));
  // With a home folder "~bob/x" comes back unchanged, but without one even this form fails. Only a
  // path with no leading tilde does without the lookup.
  EXPECT_FALSE(fs::ExpandHome("~bob/x", fs::TildeRule::kDetection));
  EXPECT_TRUE(fs::ExpandHome("/x", fs::TildeRule::kDetection));
  FakeSearch search;
  const fs::HomeDirFunc noFolder = [] { return Result<std::filesystem::path>(Fail(Error("no home"))); };
  // Inside a rule the failed home lookup simply means no match; it does not surface as an error.
  EXPECT_FALSE(RuleMatches({}, "~/x", search.fn(), noFolder));
}

TEST(RuleMatches, PathIsTriedFirstThenEachProgram) {
  TempDir home;
  const fs::HomeDirFunc homeDir = [&] { return Result<std::filesystem::path>(home.path()); };
  home.WriteFile(".pi/agent/models.json", "{}");
  FakeSearch search{.present = {"pi"}, .asked = {}};

  EXPECT_TRUE(RuleMatches({"pi"}, "~/.pi/agent/models.json", search.fn(), homeDir));
  EXPECT_TRUE(search.asked.empty()) << "a matching path makes the search unnecessary";

  EXPECT_TRUE(RuleMatches({"nope", "pi", "later"}, "~/.pi/missing.json", search.fn(), homeDir));
  // The first call asked for nothing, so this list belongs to the second call alone. "later" is
  // missing because the search stops at "pi".
  EXPECT_EQ(search.asked, (std::vector<std::string>{"nope", "pi"}));

  EXPECT_FALSE(RuleMatches({"nope"}, "", search.fn(), homeDir));
  EXPECT_FALSE(RuleMatches({}, "", search.fn(), homeDir));
}

TEST(RuleMatches, EntriesOfAnyKindCountButDanglingLinksDoNot) {
  TempDir home;
  const fs::HomeDirFunc homeDir = [&] { return Result<std::filesystem::path>(home.path()); };
  if (!testsupport::CanSymlink()) GTEST_SKIP() << "no symbolic links here";
  std::filesystem::create_directories(home / "dir");
  std::filesystem::create_symlink(home / "dir", home / "good-link");
  // The target is not created, so the link itself exists but following it leads nowhere.
  std::filesystem::create_symlink(home / "missing", home / "dangling");
  FakeSearch none;
  EXPECT_TRUE(RuleMatches({}, "~/dir", none.fn(), homeDir));
  EXPECT_TRUE(RuleMatches({}, "~/good-link", none.fn(), homeDir));
  EXPECT_FALSE(RuleMatches({}, "~/dangling", none.fn(), homeDir));
  // A tilde with a backslash is not expanded, so it names nothing here.
  EXPECT_FALSE(RuleMatches({}, "~\\dir", none.fn(), homeDir));
}

TEST(Detected, AnyRuleMatchingDetectsTheAgent) {
  TempDir home;
  const fs::HomeDirFunc homeDir = [&] { return Result<std::filesystem::path>(home.path()); };
  auto pi = recipes::ByID("pi");
  ASSERT_TRUE(pi);
  FakeSearch none;
  // Shows that the empty home matches nothing, so the next result can only come from the file
  // written in between.
  EXPECT_FALSE(Detected(*pi, none.fn(), homeDir));
  home.WriteFile(".pi/agent/models.json", "{}");
  EXPECT_TRUE(Detected(*pi, none.fn(), homeDir)) << "the models file alone, with no pi on PATH";

  FakeSearch withPi{.present = {"pi"}, .asked = {}};
  // With the file gone, only the program search can produce the match below.
  std::filesystem::remove(home / ".pi/agent/models.json");
  EXPECT_TRUE(Detected(*pi, withPi.fn(), homeDir));

  recipes::Recipe noRules;
  EXPECT_FALSE(Detected(noRules, withPi.fn(), homeDir));
}

}  // namespace
}  // namespace tavrin::detect
