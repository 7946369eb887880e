/*
 * Runs configure strategies against a temporary home and checks both the returned message and the
 * files left on disk. Template values and a recipe go into configure::Run, which picks the action
 * from the recipe's strategy. The later tests call WriteEnvSnippet and ExportLine directly to pin
 * down the exact shell text, the file mode and the backup made on a rewrite.
 */
#include "configure/run.hpp"

#include <gtest/gtest.h>

#include "support/temp_home.hpp"

namespace tavrin::configure {
namespace {

using testsupport::TempHome;

recipes::Recipe RecipeWith(std::string strategy) {
  recipes::Recipe r;
  r.ID = "agent";
  r.DisplayName = "Agent";
  auto spec = std::make_shared<recipes::ConfigureSpec>();
  spec->Strategy = std::move(strategy);
  spec->Path = "~/.agent/config.json";
  // The parse result is dereferenced at once, so this literal must stay a valid JSON object.
  spec->Patch = *json::ParseObject(R"({"gateway": "{{baseUrl}}"})");
  r.Configure = spec;
  return r;
}

// The folders of a temporary home.
Folders FoldersOf(const TempHome& home) {
  // The lambda holds a reference to the home, so the TempHome must outlive the returned Folders.
  return {[&home] { return Result<std::filesystem::path>(home.path()); }, home.tavrinDir()};
}

TEST(RunStrategy, DispatchesOnTheStrategy) {
  TempHome home;
  const Folders folders = FoldersOf(home);
  const TemplateValues values{{"baseUrl", "https://gw/v1"}, {"apiKey", "tvk_live_k"}};

  // No config file exists yet, so the merge creates it, with {{baseUrl}} in the patch replaced by
  // the value from the map.
  auto merged = configure::Run(values, RecipeWith("merge_json"), folders);
  ASSERT_TRUE(merged) << merged.error().message();
  EXPECT_EQ(*merged, "Configured Agent (~/.agent/config.json)");
  EXPECT_EQ(home.ReadFile(".agent/config.json"), "{\n  \"gateway\": \"https://gw/v1\"\n}\n");

  auto env = configure::Run(values, RecipeWith("write_env_snippet"), folders);
  ASSERT_TRUE(env) << env.error().message();
  EXPECT_EQ(*env, "Wrote Tavrin env snippet (~/.config/tavrin/env.sh)");

  auto pi = recipes::ByID("pi");
  ASSERT_TRUE(pi);
  auto piText = configure::Run(values, *pi, folders);
  ASSERT_TRUE(piText) << piText.error().message();
  EXPECT_EQ(*piText, "Configured Pi (Pi models/auth/settings)");

  // A strategy that Run does not know is an error quoting its name, not a silent success.
  auto opencode = configure::Run(values, RecipeWith("opencode_setup"), folders);
  ASSERT_FALSE(opencode);
  EXPECT_EQ(opencode.error().message(), "unsupported configure strategy \"opencode_setup\"");

  // Configure stays null here; the error identifies the recipe by ID because no display name is
  // set.
  recipes::Recipe bare;
  bare.ID = "bare";
  auto none = configure::Run(values, bare, folders);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "recipe bare has no configure block");
}

TEST(WriteEnvSnippet, WritesBothExportsOwnerOnlyAndBacksUp) {
  TempHome home;
  // Without an apiKey value the second export is still written, as an empty string.
  ASSERT_TRUE(WriteEnvSnippet({{"baseUrl", "https://gw/v1"}}, home.tavrinDir()));
  const auto path = home.tavrinDir() / "env.sh";
  EXPECT_EQ(home.ReadFile(path), "export TAVRIN_BASE_URL=\"https://gw/v1\"\nexport TAVRINHQ_API_KEY=\"\"\n");
  if (testsupport::kModeBits) {
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }

  ASSERT_TRUE(WriteEnvSnippet({{"baseUrl", "u"}, {"apiKey", "tvk_live_k"}}, home.tavrinDir()));
  EXPECT_EQ(home.ReadFile(path), "export TAVRIN_BASE_URL=\"u\"\nexport TAVRINHQ_API_KEY=\"tvk_live_k\"\n");
  // Only the second write finds an existing env.sh to copy aside, hence exactly one backup.
  int backups = 0;
  for (const auto& e : std::filesystem::directory_iterator(home.tavrinDir()))
    if (e.path().filename().string().starts_with("env.sh.bak.")) ++backups;
  EXPECT_EQ(backups, 1);
}

TEST(ExportLine, QuotesSoThatSourcingYieldsTheValueAndRunsNothing) {
  struct Case {
    const char* value;
    const char* want;
  };
  const Case cases[] = {
      {"https://gw/v1", "export X=\"https://gw/v1\"\n"},
      {"", "export X=\"\"\n"},
      {"a\"b\\c", "export X=\"a\\\"b\\\\c\"\n"},
      {"caf\u00e9", "export X=\"caf\u00e9\"\n"},
      {"$(touch pwned)", "export X='$(touch pwned)'\n"},
      {"`id`", "export X='`id`'\n"},
      {"it's $HOME", "export X='it'\\''s $HOME'\n"},
      {"line\nbreak", "export X='line\nbreak'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ExportLine("X", c.value), c.want);
  }
}


}  // namespace
}  // namespace tavrin::configure
