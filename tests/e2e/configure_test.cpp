// Permanent tool configuration and the launchers' own refusals, with the
// built tavrin on a machine where no agent tool is installed.
#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/harness/harness.hpp"

namespace tavrin::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// 22 characters follow the prefix, within the 16 to 128 that a live key may have.
constexpr const char* kKey = "tvk_live_E2eConfigureKey01234Zq";

// The final false turns exceptions off: unparsable text, including the empty string that Read()
// gives for an unreadable file, comes back as a discarded value instead of throwing here.
nlohmann::json ParseJSON(const std::string& text) { return nlohmann::json::parse(text, nullptr, false); }

// Gives each test its own gateway and a fresh home that is already signed in with kKey. A fatal
// failure in SetUp() keeps the test body from running, so the tests can rely on the stored login.
class Configure : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gw_.Started()) << gw_.StartupError();
    sb_.Set("TAVRIN_BASE_URL", gw_.BaseURL());
    ProcessResult login = sb_.Tavrin({"login", "--key", kKey});
    ASSERT_EQ(login.exitCode, 0) << login.Describe();
  }

  nlohmann::json readJSON(const fs::path& path) { return ParseJSON(sb_.Read(path)); }

  DevGateway gw_;
  Sandbox sb_;
};

// Configures and then removes on top of files with foreign entries. Only auth.json does not exist
// beforehand, so configure has to create it.
TEST_F(Configure, PiWritesItsThreeFilesAndRemovalTakesOnlyOurEntries) {
  const fs::path agent = sb_.home() / ".pi" / "agent";
  // The user's own provider and settings must survive both steps.
  fs::create_directories(agent);
  {
    // The unnamed stream closes at the end of the statement, so the text is on disk before tavrin
    // starts.
    std::ofstream(agent / "models.json") << R"({"providers":{"mine":{"baseUrl":"http://127.0.0.1:1/v1"}}})";
    std::ofstream(agent / "settings.json") << R"({"theme":"dark"})";
  }

  ProcessResult configure = sb_.Tavrin({"configure", "pi"});
  ASSERT_EQ(configure.exitCode, 0) << configure.Describe();
  auto models = readJSON(agent / "models.json");
  // If the tavrin entry were missing, value() would be called on null and throw, which also fails
  // the test.
  EXPECT_EQ(models["providers"]["tavrin"].value("baseUrl", ""), gw_.BaseURL()) << models.dump();
  EXPECT_TRUE(models["providers"].contains("mine")) << models.dump();
  EXPECT_EQ(readJSON(agent / "auth.json")["tavrin"].value("key", ""), kKey);
  auto settings = readJSON(agent / "settings.json");
  EXPECT_EQ(settings.value("defaultProvider", ""), "tavrin");
  EXPECT_EQ(settings.value("theme", ""), "dark");

  ProcessResult remove = sb_.Tavrin({"configure", "pi", "--remove"});
  ASSERT_EQ(remove.exitCode, 0) << remove.Describe();
  for (const char* file : {"models.json", "auth.json", "settings.json"}) {
    EXPECT_THAT(remove.out, HasSubstr("removed tavrin entries from " + (agent / file).string() + "\n"));
  }
  models = readJSON(agent / "models.json");
  EXPECT_FALSE(models["providers"].contains("tavrin")) << models.dump();
  EXPECT_TRUE(models["providers"].contains("mine")) << models.dump();
  // Searches the raw text, so a key left behind under some other name would be found too.
  EXPECT_THAT(sb_.Read(agent / "auth.json"), Not(HasSubstr(kKey)));
  settings = readJSON(agent / "settings.json");
  EXPECT_FALSE(settings.contains("defaultProvider")) << settings.dump();
  EXPECT_EQ(settings.value("theme", ""), "dark");
}

TEST_F(Configure, OpencodeSetupAndRemovalWorkWithoutOpencodeInstalled) {
  const fs::path config = sb_.configDir() / "opencode" / "opencode.json";
  fs::create_directories(config.parent_path());
  std::ofstream(config) << R"({"theme":"tokyonight","model":"other/m"})";

  ProcessResult setup = sb_.Tavrin({"opencode", "--setup"});
  ASSERT_EQ(setup.exitCode, 0) << setup.Describe();
  EXPECT_THAT(setup.out, HasSubstr("wrote tavrin provider into " + config.string() + "\n"));
  EXPECT_THAT(setup.out, HasSubstr("models: tavrin-select, tavrin-flash"));
  auto doc = readJSON(config);
  EXPECT_EQ(doc["provider"]["tavrin"]["options"].value("baseURL", ""), gw_.BaseURL()) << doc.dump();
  // The file holds only a reference to an environment variable, whereas the Pi setup stores the
  // key itself.
  EXPECT_EQ(doc["provider"]["tavrin"]["options"].value("apiKey", ""), "{env:TAVRINHQ_API_KEY}");
  // Setup must leave a model the user had already chosen in place.
  EXPECT_EQ(doc.value("model", ""), "other/m");
  // The key itself never lands in OpenCode's file.
  EXPECT_THAT(sb_.Read(config), Not(HasSubstr(kKey)));
  EXPECT_TRUE(gw_.WaitForLog("GET /v1/models 200 " + Redacted(kKey)));

  ProcessResult remove = sb_.Tavrin({"opencode", "--remove"});
  ASSERT_EQ(remove.exitCode, 0) << remove.Describe();
  EXPECT_THAT(remove.out, HasSubstr("removed tavrin entries from " + config.string() + "\n"));
  doc = readJSON(config);
  // The whole provider object has to go because tavrin was its only entry; in the Pi test it
  // stays, since "mine" is still in it.
  EXPECT_FALSE(doc.contains("provider")) << doc.dump();
  EXPECT_EQ(doc.value("theme", ""), "tokyonight");

  // A second removal, this time by way of configure, finds nothing left and must still count as
  // success.
  ProcessResult again = sb_.Tavrin({"configure", "opencode", "--remove"});
  EXPECT_EQ(again.exitCode, 0) << again.Describe();
  EXPECT_THAT(again.out, HasSubstr("nothing to remove"));
}

// Relies on none of the three tools being in the system folders that PathValue() appends to the
// sandbox's PATH.
TEST_F(Configure, LaunchersReportAMissingToolAndAMissingLogin) {
  for (const char* tool : {"claude", "copilot", "opencode"}) {
    SCOPED_TRACE(tool);
    ProcessResult r = sb_.Tavrin({tool, "--", "-p", "hello"});
    EXPECT_EQ(r.exitCode, 1) << r.Describe();
    EXPECT_THAT(r.err, HasSubstr(std::string(tool) + ": install " + tool + ": "));
    EXPECT_THAT(r.err, HasSubstr("(binary not found on PATH)"));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(kKey)));
  }
  // Claude is still not installed at this point, yet the error has to name the login, so that
  // check cannot wait behind the search for the tool.
  ASSERT_EQ(sb_.Tavrin({"logout"}).exitCode, 0);
  ProcessResult noLogin = sb_.Tavrin({"claude", "--", "-p", "hello"});
  EXPECT_EQ(noLogin.exitCode, 1) << noLogin.Describe();
  EXPECT_THAT(noLogin.err, HasSubstr("no credentials configured; run tavrin login"));
  // Exit code 2 sets an unknown command apart from the 1 of a launch that was refused.
  ProcessResult unknown = sb_.Tavrin({"frobnicate"});
  EXPECT_EQ(unknown.exitCode, 2) << unknown.Describe();
}

}  // namespace
}  // namespace tavrin::e2e
