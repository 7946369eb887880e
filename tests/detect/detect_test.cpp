#include "detect/detect.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/home.hpp"
#include "support/fake_tool.hpp"
#include "support/temp_home.hpp"

namespace tavrin::detect {
namespace {

using testsupport::ScopedEnv;
using testsupport::TempHome;

// A search that finds exactly the names listed, and records what it was asked.
struct FakeSearch {
  std::vector<std::string> present;
  std::vector<std::string> asked;
  LookPathFunc fn() {
    return [this](std::string_view name) -> Result<std::filesystem::path> {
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
  EXPECT_FALSE(fs::ExpandHome("~bob/x", fs::TildeRule::kDetection));
  EXPECT_TRUE(fs::ExpandHome("/x", fs::TildeRule::kDetection));
  FakeSearch search;
  EXPECT_FALSE(ruleMatches({}, "~/x", search.fn()));
}

TEST(RuleMatches, PathIsTriedFirstThenEachProgram) {
  TempHome home;
  home.WriteFile(".pi/agent/models.json", "{}");
  FakeSearch search{.present = {"pi"}, .asked = {}};

  EXPECT_TRUE(ruleMatches({"pi"}, "~/.pi/agent/models.json", search.fn()));
  EXPECT_TRUE(search.asked.empty()) << "a matching path makes the search unnecessary";

  EXPECT_TRUE(ruleMatches({"nope", "pi", "later"}, "~/.pi/missing.json", search.fn()));
  EXPECT_EQ(search.asked, (std::vector<std::string>{"nope", "pi"}));

  EXPECT_FALSE(ruleMatches({"nope"}, "", search.fn()));
  EXPECT_FALSE(ruleMatches({}, "", search.fn()));
}

TEST(RuleMatches, EntriesOfAnyKindCountButDanglingLinksDoNot) {
  TempHome home;
  if (!testsupport::CanSymlink()) GTEST_SKIP() << "no symbolic links here";
  std::filesystem::create_directories(home / "dir");
  std::filesystem::create_symlink(home / "dir", home / "good-link");
  std::filesystem::create_symlink(home / "missing", home / "dangling");
  FakeSearch none;
  EXPECT_TRUE(ruleMatches({}, "~/dir", none.fn()));
  EXPECT_TRUE(ruleMatches({}, "~/good-link", none.fn()));
  EXPECT_FALSE(ruleMatches({}, "~/dangling", none.fn()));
  // A tilde with a backslash is not expanded, so it names nothing here.
  EXPECT_FALSE(ruleMatches({}, "~\\dir", none.fn()));
}

TEST(Detected, AnyRuleMatchingDetectsTheAgent) {
  TempHome home;
  auto pi = recipes::ByID("pi");
  ASSERT_TRUE(pi);
  FakeSearch none;
  EXPECT_FALSE(Detected(*pi, none.fn()));
  home.WriteFile(".pi/agent/models.json", "{}");
  EXPECT_TRUE(Detected(*pi, none.fn())) << "the models file alone, with no pi on PATH";

  FakeSearch withPi{.present = {"pi"}, .asked = {}};
  std::filesystem::remove(home / ".pi/agent/models.json");
  EXPECT_TRUE(Detected(*pi, withPi.fn()));

  recipes::Recipe noRules;
  EXPECT_FALSE(Detected(noRules, withPi.fn()));
}

TEST(WithLookPath, DefaultsToThePathSearch) {
  TempHome home;
  testsupport::FakeToolOptions o;
  o.prependToPath = false;
  testsupport::FakeTool agent("fake-agent", o);
  ScopedEnv path("PATH", agent.dir().string());
  LookPathFunc search = WithLookPath();
  EXPECT_TRUE(search("fake-agent"));
  EXPECT_FALSE(search("no-such-agent"));
}

}  // namespace
}  // namespace tavrin::detect
