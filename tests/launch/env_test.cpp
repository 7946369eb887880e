/*
 * Checks how a child's environment is derived from the parent's, how one parent value is looked
 * up, and how a secret is masked in text. Names are compared without regard to case throughout,
 * whereas kept entries retain their original spelling and order.
 */
#include <gtest/gtest.h>

#include "launch/launch.hpp"

namespace tavrin::launch {
namespace {

using Env = std::vector<std::string>;

// Both "path" and "Path" go because PATH is overridden, "COPILOT_MODEL=old" goes through the
// lower-case strip name, and "NOEQUALS" is dropped for lacking an equals sign. The "=C:" entry
// starts with one and still survives.
TEST(ChildEnvTest, StripsOverridesAndAppendsSorted) {
  const Env parent = {
      "path=C:\\x",   "HOME=/h",   "Path=C:\\y", "=C:=C:\\work", "NOEQUALS",
      "copilot_provider_wire=x",   "COPILOT_MODEL=old", "Keep=1", "EMPTY=",
  };
  const ChildVars vars = {
      .overrides = {{"PATH", "/new"}, {"B", "2"}, {"A", "1"}, {"COPILOT_PROVIDER_TYPE", "openai"},
                    {"ANTHROPIC_API_KEY", ""}},
      .stripNames = {"copilot_model"},
      .stripPrefixes = {"COPILOT_PROVIDER_"},
  };
  const Env got = ChildEnv(parent, vars);
  const Env want = {
      "HOME=/h", "=C:=C:\\work", "Keep=1", "EMPTY=",
      // Overrides, by name in byte order, after every kept parent entry;
      // the strip prefix never touches them.
      "A=1", "ANTHROPIC_API_KEY=", "B=2", "COPILOT_PROVIDER_TYPE=openai", "PATH=/new",
  };
  EXPECT_EQ(got, want);
}

TEST(ChildEnvTest, PrefixesCompareUpperCased) {
  // The underscore is part of the prefix, so "ANTHROPICX" does not match.
  const Env got = ChildEnv({"Anthropic_Foo=1", "ANTHROPICX=2", "OTHER=3"}, {.overrides = {}, .stripNames = {}, .stripPrefixes = {"anthropic_"}});
  EXPECT_EQ(got, (Env{"ANTHROPICX=2", "OTHER=3"}));
}

TEST(ParentEnvValueTest, FirstNonEmptyInAnyCase) {
  const Env parent = {"NOEQ", "claude_code_max_output_tokens=", "Claude_Code_Max_Output_Tokens=x",
                      "CLAUDE_CODE_MAX_OUTPUT_TOKENS=y"};
  // The empty first match is skipped, and "x" then wins over the later entry with the exact
  // spelling.
  EXPECT_EQ(ParentEnvValue("CLAUDE_CODE_MAX_OUTPUT_TOKENS", parent), std::optional<std::string>("x"));
  EXPECT_EQ(ParentEnvValue("MISSING", parent), std::nullopt);
  EXPECT_EQ(ParentEnvValue("x", {"X="}), std::nullopt);
}

TEST(SafeTextTest, MasksEveryOccurrence) {
  // A long key keeps its first four and last two characters; a one-character key is replaced
  // entirely.
  const std::string key = "tvk_live_0123456789abcdef";
  EXPECT_EQ(SafeText("a " + key + " b " + key, key), "a tvk_\u2026ef b tvk_\u2026ef");
  EXPECT_EQ(SafeText("short secret x", "x"), "short secret \u2026");
  EXPECT_EQ(SafeText("nothing", ""), "nothing");
}

}  // namespace
}  // namespace tavrin::launch
