/*
 * Checks that the Pi recipe can be written into three files under one folder and taken out again.
 * ConfigurePi merges filled-in patches into the models, auth and settings files in that order, and
 * stops at the first failure without undoing earlier files. RemovePi checks its input before it
 * writes, then rewrites in a different order, settings first, and reports which files changed
 * along with an optional error. The fixture starts from the recipe found under "pi", and single
 * tests alter its spec to provoke failures. Expected files are compared byte for byte.
 */
#include "configure/pi.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/temp_home.hpp"

namespace tavrin::configure {
namespace {

using testsupport::TempHome;

// The exact text for a fresh models file: object keys are sorted, while the models array keeps its
// own order. The key appears here as a reference to an environment variable; its value belongs in
// the auth file below.
const char* const kModels =
    "{\n"
    "  \"providers\": {\n"
    "    \"tavrin\": {\n"
    "      \"api\": \"openai-completions\",\n"
    "      \"apiKey\": \"$TAVRINHQ_API_KEY\",\n"
    "      \"baseUrl\": \"https://gw.example/v1\",\n"
    "      \"models\": [\n"
    "        {\n"
    "          \"id\": \"tavrin-select\",\n"
    "          \"name\": \"TavrinHQ Select\"\n"
    "        },\n"
    "        {\n"
    "          \"id\": \"tavrin-flash\",\n"
    "          \"name\": \"TavrinHQ Flash\"\n"
    "        },\n"
    "        {\n"
    "          \"id\": \"claude-sonnet-5\",\n"
    "          \"name\": \"Claude Sonnet 5\"\n"
    "        }\n"
    "      ]\n"
    "    }\n"
    "  }\n"
    "}\n";
const char* const kAuth =
    "{\n  \"tavrin\": {\n    \"key\": \"tvk_live_secret\",\n    \"type\": \"api_key\"\n  }\n}\n";
const char* const kSettings = "{\n  \"defaultModel\": \"tavrin-select\",\n  \"defaultProvider\": \"tavrin\"\n}\n";

// The three files share one folder, so this returns the backups of all of them. The sorted order
// lets a test expect models.json before settings.json by index.
std::vector<std::string> BackupsIn(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().find(".bak.") != std::string::npos)
      out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Holds a spec of its own for each test, so clearing a path or flag in one test does not reach the
// next. The expected texts above repeat the contents of values, and the two have to change
// together.
class Pi : public ::testing::Test {
 protected:
  void SetUp() override {
    auto recipe = recipes::ByID("pi");
    // A fatal failure here makes the framework skip the test body, so no test runs with an
    // unfilled spec.
    ASSERT_TRUE(recipe);
    spec = *recipe->Configure;
  }
  // These readers return an empty optional for a missing file, so a test can tell "absent" from
  // "empty".
  std::optional<std::string> models() const { return home.ReadFile(".pi/agent/models.json"); }
  std::optional<std::string> auth() const { return home.ReadFile(".pi/agent/auth.json"); }
  std::optional<std::string> settings() const { return home.ReadFile(".pi/agent/settings.json"); }
  std::filesystem::path dir() const { return home / ".pi" / "agent"; }

  TempHome home;
  fs::HomeDirFunc homeDir = [this] { return Result<std::filesystem::path>(home.path()); };
  recipes::ConfigureSpec spec;
  const TemplateValues values{{"baseUrl", "https://gw.example/v1"}, {"apiKey", "tvk_live_secret"},
                              {"model", "tavrin-select"}};
};

TEST_F(Pi, ConfigureCreatesTheThreeFilesExactly) {
  ASSERT_TRUE(ConfigurePi(values, spec, homeDir));
  EXPECT_EQ(models(), kModels);
  EXPECT_EQ(auth(), kAuth);
  EXPECT_EQ(settings(), kSettings);
  EXPECT_TRUE(BackupsIn(dir()).empty());
}

// An existing "tavrin" entry is replaced whole, so "stale" disappears, while the entry beside it
// and unrelated top-level keys stay.
TEST_F(Pi, ConfigureKeepsOtherEntriesReplacesOursAndBacksUpWhatExisted) {
  home.WriteFile(".pi/agent/models.json",
                 R"({"providers": {"other": {"baseUrl": "o"}, "tavrin": {"stale": true}}, "x": 1.50})");
  home.WriteFile(".pi/agent/settings.json", R"({"theme": "a<b", "defaultProvider": "other"})");
  ASSERT_TRUE(ConfigurePi(values, spec, homeDir));

  auto m = json::ParseObject(*models());
  ASSERT_TRUE(m);
  const json::Value doc(*m);
  EXPECT_EQ(doc.get("providers").get("other").get("baseUrl").stringOr(""), "o");
  EXPECT_FALSE(doc.get("providers").get("tavrin").find("stale"));
  EXPECT_EQ(doc.get("providers").get("tavrin").get("baseUrl").stringOr(""), "https://gw.example/v1");
  // Configuring rewrites numbers in shortest form, so 1.50 becomes 1.5. The newline in the
  // searched text, with no comma before it, shows that "x" is the last key after sorting.
  EXPECT_NE(models()->find("\"x\": 1.5\n"), std::string::npos) << *models();
  EXPECT_EQ(settings(),
            "{\n  \"defaultModel\": \"tavrin-select\",\n  \"defaultProvider\": \"tavrin\",\n"
            "  \"theme\": \"a\\u003cb\"\n}\n");
  EXPECT_EQ(auth(), kAuth);

  auto backups = BackupsIn(dir());
  // Two of the three files existed beforehand, and just those two are backed up.
  ASSERT_EQ(backups.size(), 2u) << "auth.json did not exist";
  EXPECT_TRUE(backups[0].starts_with("models.json.bak."));
  EXPECT_TRUE(backups[1].starts_with("settings.json.bak."));
}

// Three failures, each one step later than the last: a missing path, an unreadable first file, and
// a bad patch for the second file.
TEST_F(Pi, ConfigureFailuresNameTheFile) {
  recipes::ConfigureSpec noPaths = spec;
  // A cleared path is refused before the first write, as the absent models file below confirms.
  noPaths.AuthPath.clear();
  auto missing = ConfigurePi(values, noPaths, homeDir);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "pi_models_auth requires modelsPath, authPath, and settingsPath");
  EXPECT_FALSE(models());

  home.WriteFile(".pi/agent/models.json", "{} {}");
  auto twice = ConfigurePi(values, spec, homeDir);
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().message().starts_with("models.json: parse " + (dir() / "models.json").string() + ": "))
      << twice.error().message();
  EXPECT_EQ(models(), "{} {}");
  // The auth file would come next, so its absence shows that the run stopped at the models file.
  EXPECT_FALSE(auth());

  // Clears away the broken file so that the next run gets past the models step.
  std::filesystem::remove(dir() / "models.json");
  recipes::ConfigureSpec badAuth = spec;
  // The patch is raw text that has to hold an object. An array parses as JSON but is refused, and
  // the message names the patch, not the file.
  badAuth.AuthPatch = "[1]";
  auto patch = ConfigurePi(values, badAuth, homeDir);
  ASSERT_FALSE(patch);
  EXPECT_TRUE(patch.error().message().starts_with("auth patch: ")) << patch.error().message();
  EXPECT_TRUE(models()) << "the models file written before the failure stays";
  EXPECT_FALSE(auth());
  EXPECT_FALSE(settings());
}

// Absent text and null both mean an empty patch, while an array and a cut-off object are errors.
TEST(RawToMap, EmptyAndNullAreEmptyObjects) {
  EXPECT_TRUE(RawToMap("")->empty());
  EXPECT_TRUE(RawToMap("null")->empty());
  EXPECT_EQ(RawToMap(R"({"a": 1})")->size(), 1u);
  EXPECT_FALSE(RawToMap("[1]"));
  EXPECT_FALSE(RawToMap("{"));
}

TEST_F(Pi, RemoveUndoesConfigureAndBacksUpEachRewrite) {
  home.WriteFile(".pi/agent/models.json", R"({"providers": {"other": {"n": 1.50}}})");
  home.WriteFile(".pi/agent/auth.json", R"({"other": {"key": "k"}})");
  ASSERT_TRUE(ConfigurePi(values, spec, homeDir));
  // Two backups exist at this point, for models and auth, because the settings file was new.
  // Removal then adds one for each of its three rewrites.
  const auto backupsAfterConfigure = BackupsIn(dir()).size();

  RemoveResult r = RemovePi(spec, homeDir);
  ASSERT_FALSE(r.error) << r.error->message();
  // After a full run the list is in the order models, auth, settings, which is not the order in
  // which the files are written.
  EXPECT_EQ(r.changed, (std::vector<std::filesystem::path>{dir() / "models.json", dir() / "auth.json",
                                                            dir() / "settings.json"}));
  // Shows 1.5 and not the original 1.50 because configuring had already normalised it; removal by
  // itself would have kept the spelling.
  EXPECT_EQ(models(), "{\n  \"providers\": {\n    \"other\": {\n      \"n\": 1.5\n    }\n  }\n}\n");
  EXPECT_EQ(auth(), "{\n  \"other\": {\n    \"key\": \"k\"\n  }\n}\n");
  // A settings file left with no entries is written as an empty object and not deleted.
  EXPECT_EQ(settings(), "{}\n");
  EXPECT_EQ(BackupsIn(dir()).size(), backupsAfterConfigure + 3);

  // Again: nothing left to remove, nothing written.
  RemoveResult again = RemovePi(spec, homeDir);
  EXPECT_FALSE(again.error);
  EXPECT_TRUE(again.changed.empty());
  EXPECT_EQ(BackupsIn(dir()).size(), backupsAfterConfigure + 3);
}

// Removal keeps values in their written form where configuring would turn 1.50 into 1.5 and escape
// "<". The large integer therefore keeps all its digits instead of passing through a double.
TEST_F(Pi, RemoveKeepsNumbersAndCharactersAsWritten) {
  home.WriteFile(".pi/agent/settings.json",
                 R"({"defaultProvider": "tavrin", "defaultModel": "x", "n": 1.50, "big": 12345678901234567890, "s": "a<b&c\u2028"})");
  RemoveResult r = RemovePi(spec, homeDir);
  ASSERT_FALSE(r.error) << r.error->message();
  // The other two files do not exist. They are skipped, neither reported as changed nor created.
  EXPECT_EQ(r.changed, (std::vector<std::filesystem::path>{dir() / "settings.json"}));
  EXPECT_EQ(settings(), "{\n  \"big\": 12345678901234567890,\n  \"n\": 1.50,\n  \"s\": \"a<b&c\\u2028\"\n}\n");
  EXPECT_FALSE(models());
  EXPECT_FALSE(auth());
}

// If the default provider is exactly "tavrin", both defaults go, whatever the model is, even a
// number. Otherwise the model goes only when it starts with "tavrin/".
TEST_F(Pi, RemoveDeletesOnlyTheGatewaysDefaults) {
  struct Case {
    const char* settings;
    const char* want;  // nullptr: file unchanged
  };
  // With provider "other", the model "tavrin/tavrin-select" is removed but a bare "tavrin-select"
  // stays, since it lacks the slash. The last case shows that capital letters do not match.
  const Case cases[] = {
      {R"({"defaultProvider": "tavrin", "defaultModel": "gpt-x"})", "{}\n"},
      {R"({"defaultProvider": "tavrin", "defaultModel": 7})", "{}\n"},
      {R"({"defaultProvider": "tavrin"})", "{}\n"},
      {R"({"defaultProvider": "other", "defaultModel": "tavrin/tavrin-select"})",
       "{\n  \"defaultProvider\": \"other\"\n}\n"},
      {R"({"defaultModel": "tavrin/x"})", "{}\n"},
      {R"({"defaultProvider": "other", "defaultModel": "tavrin-select"})", nullptr},
      {R"({"defaultProvider": "Tavrin", "defaultModel": "Tavrin/x"})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    home.WriteFile(".pi/agent/settings.json", c.settings);
    RemoveResult r = RemovePi(spec, homeDir);
    ASSERT_FALSE(r.error);
    // For a null expectation the original literal must come back byte for byte, so a mere
    // reformatting would also fail here.
    EXPECT_EQ(settings(), c.want ? c.want : c.settings);
    EXPECT_EQ(r.changed.size(), c.want ? 1u : 0u);
  }
}

// The section is dropped when this removal empties it. One that was empty to begin with is left as
// it is, and the file is not rewritten.
TEST_F(Pi, RemoveDropsAnEmptiedProvidersSectionOnly) {
  home.WriteFile(".pi/agent/models.json", R"({"providers": {"tavrin": {}}, "k": 1})");
  ASSERT_FALSE(RemovePi(spec, homeDir).error);
  EXPECT_EQ(models(), "{\n  \"k\": 1\n}\n");

  home.WriteFile(".pi/agent/models.json", R"({"providers": {}})");
  RemoveResult r = RemovePi(spec, homeDir);
  EXPECT_FALSE(r.error);
  EXPECT_TRUE(r.changed.empty());
  EXPECT_EQ(models(), R"({"providers": {}})");
}

// One file is bad and the other two hold entries that would be removed. Since nothing changes in
// either position of the bad file tried here, all the checking must come before the first write.
TEST_F(Pi, RemoveRefusesBadFilesBeforeTouchingAny) {
  struct Case {
    const char* file;
    const char* content;
    std::string wantSuffix;  // the error after "<path>" or the whole message
    bool exact;
  };
  // This local hides the fixture's models() method, which is why the calls below go through
  // this->.
  const std::string models = (dir() / "models.json").string();
  const std::string settingsPath = (dir() / "settings.json").string();
  const Case cases[] = {
      {"models.json", R"({"providers": ["tavrin"]})", "providers section in " + models + " is not an object", true},
      {"settings.json", R"({"defaultProvider": "tavrin"} {})", "parse " + settingsPath + ": unexpected trailing data",
       true},
      {"settings.json", R"({"defaultProvider": "tavrin"} x)", "parse " + settingsPath + ": unexpected trailing data",
       true},
      {"settings.json", "[1]", "parse " + settingsPath + ": ", false},
      {"settings.json", "{\"a\": 1,}", "parse " + settingsPath + ": ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    // Starts each case from an empty folder.
    std::filesystem::remove_all(dir());
    // Everything else holds entries that would be removed.
    home.WriteFile(".pi/agent/models.json", R"({"providers": {"tavrin": {}}})");
    home.WriteFile(".pi/agent/auth.json", R"({"tavrin": {}})");
    home.WriteFile(".pi/agent/settings.json", R"({"defaultProvider": "tavrin"})");
    // Replaces one of the three valid files just written with the bad content.
    home.WriteFile(std::filesystem::path(".pi/agent") / c.file, c.content);
    // Taken after the bad file is in place, so the later comparison covers it along with the valid
    // ones.
    const auto m = this->models(), a = auth(), s = settings();

    RemoveResult r = RemovePi(spec, homeDir);
    ASSERT_TRUE(r.error);
    if (c.exact)
      EXPECT_EQ(r.error->message(), c.wantSuffix);
    else
      EXPECT_TRUE(r.error->message().starts_with(c.wantSuffix)) << r.error->message();
    EXPECT_TRUE(r.changed.empty());
    EXPECT_EQ(this->models(), m);
    EXPECT_EQ(auth(), a);
    EXPECT_EQ(settings(), s);
    EXPECT_TRUE(BackupsIn(dir()).empty());
  }
}

// The Backup flag of the recipe does not govern removal: even when it is false, the old bytes are
// kept beside the file.
TEST_F(Pi, RemoveBacksUpEvenWhenTheRecipeSaysNot) {
  spec.Backup = false;
  home.WriteFile(".pi/agent/auth.json", R"({"tavrin": {"key": "k"}})");
  ASSERT_FALSE(RemovePi(spec, homeDir).error);
  auto backups = BackupsIn(dir());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(home.ReadFile(std::filesystem::path(".pi/agent") / backups[0]), R"({"tavrin": {"key": "k"}})");
}

TEST_F(Pi, RemoveWritesSettingsThenModelsThenAuth) {
  // An auth file whose name leaves no room for a backup suffix: reading it
  // works, backing it up fails, so the run stops at the last file written.
  const std::string longName(240, 'a');
  spec.AuthPath = "~/.pi/agent/" + longName + ".json";
  home.WriteFile(".pi/agent/models.json", R"({"providers": {"tavrin": {}}})");
  home.WriteFile(std::filesystem::path(".pi/agent") / (longName + ".json"), R"({"tavrin": {}})");
  home.WriteFile(".pi/agent/settings.json", R"({"defaultProvider": "tavrin"})");

  RemoveResult r = RemovePi(spec, homeDir);
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(r.error->message().starts_with("create backup: ")) << r.error->message();
  // On a failure the list holds the files already rewritten, in the order of writing, so it is
  // this list that reveals settings before models.
  EXPECT_EQ(r.changed, (std::vector<std::filesystem::path>{dir() / "settings.json", dir() / "models.json"}));
  EXPECT_EQ(settings(), "{}\n");
  EXPECT_EQ(models(), "{}\n");
  EXPECT_EQ(home.ReadFile(std::filesystem::path(".pi/agent") / (longName + ".json")), R"({"tavrin": {}})");
}

// A single empty path stops the whole removal, even though the models file could have been
// handled. The wording differs from the one ConfigurePi uses for the same gap.
TEST_F(Pi, RemoveNeedsAllThreePaths) {
  spec.SettingsPath.clear();
  home.WriteFile(".pi/agent/models.json", R"({"providers": {"tavrin": {}}})");
  RemoveResult r = RemovePi(spec, homeDir);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message(), "empty configure path");
  EXPECT_EQ(models(), R"({"providers": {"tavrin": {}}})");
}

}  // namespace
}  // namespace tavrin::configure
