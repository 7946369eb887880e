/*
 * Exercises the configure command from its arguments through to the files it writes. The fixture
 * runs RunConfigure against a temporary home and a fake gateway, then returns the exit status and
 * both output streams. Files, variables and transport belong to the fixture, so consecutive runs
 * within a test build on each other. Status 2 is expected for rejected arguments and retired
 * agents, status 1 for failures while configuring or removing. The last test checks ClientBaseURL
 * on its own.
 */
#include "app/configure_cmd.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "support/fake_transport.hpp"
#include "support/temp_home.hpp"
#include "support/test_env.hpp"

namespace tavrin::app {
namespace {

using testsupport::JsonReply;
using testsupport::TempHome;
using testsupport::TestEnv;

// Ends the output of a successful configuration, for Pi and OpenCode alike.
const char* const kToolCommands = "Tool commands: tavrin claude, tavrin copilot, tavrin opencode.\n";
const char* const kNeedsTarget = "configure: --remove needs opencode or pi\n";
const char* const kNoOthers = "configure: --remove takes no other arguments\n";

struct ConfigureRun {
  int status;
  std::string out;
  std::string err;
};

// Holds what outlives a single run. A test changes these members first and then calls run, which
// installs them in a new environment.
class ConfigureCommand : public ::testing::Test {
 protected:
  // Each call gets a new TestEnv, so the captured output covers that run alone. The credentials
  // store points into the fixture's home, which makes a session written there visible to the
  // command.
  ConfigureRun run(const std::vector<std::string>& args) {
    TestEnv t;
    t.vars() = vars;
    t.env.homeDir = [this] { return Result<std::filesystem::path>(home.path()); };
    t.env.credentials = credentials::Store(home.configDir());
    t.env.http = http::Client(transport);
    t.env.lookPath = lookPath;
    int status = RunConfigure(t.env, args);
    return {status, t.out(), t.err()};
  }
  // Supplies the key through variables instead of a credentials file. They stay set for later runs
  // in the same test. The default address ends in a slash so that its removal can be checked in
  // the written file.
  void useKey(const std::string& baseURL = "https://gw.example/v1/") {
    vars["TAVRINHQ_API_KEY"] = "tvk_live_0123456789abcdef";
    vars["TAVRIN_BASE_URL"] = baseURL;
  }
  std::filesystem::path piDir() const { return home / ".pi" / "agent"; }
  std::optional<std::string> piFile(const char* name) const { return home.ReadFile(piDir() / name); }

  // The process environment points here too, so nothing can reach the real
  // home folder.
  TempHome home;
  // Empty at the start, so a run has no key until useKey is called or credentials are written.
  EnvMap vars;
  std::shared_ptr<testsupport::FakeTransport> transport = std::make_shared<testsupport::FakeTransport>();
  // Nothing is installed.
  std::function<Result<std::filesystem::path>(std::string_view)> lookPath = TestEnv().env.lookPath;
};

// No key is set here, yet every case ends with status 2 and its own message instead of the
// missing-credentials failure, so the argument rules must be applied before credentials matter. A
// repeated --remove counts as an extra argument, and a retired agent gets its documentation page
// even when removal was asked for.
TEST_F(ConfigureCommand, RemoveArgumentRules) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--remove"}, kNeedsTarget},
      {{"claude", "--remove"}, kNeedsTarget},
      {{"--remove", "nosuch"}, kNeedsTarget},
      {{"pi", "--remove", "extra"}, kNoOthers},
      {{"--remove", "pi", "extra"}, kNoOthers},
      {{"--remove", "--remove"}, kNoOthers},
      {{"cline", "--remove"}, "cline is not supported by the CLI any more; see https://docs.tavrinhq.com/docs/agents/cline\n"},
      {{"--remove", "codex"}, "codex is not supported by the CLI any more; see https://docs.tavrinhq.com/docs/agents/codex-cli\n"},
  };
  for (const Case& c : cases) {
    // The modulo keeps the index valid for the one-argument case: 1 % 1 is 0, so its trace shows
    // --remove twice.
    SCOPED_TRACE(c.args[0] + " " + c.args[1 % c.args.size()]);
    ConfigureRun r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

// Arguments after the agent's name are ignored, even -h. The three runs share one home, so the
// second and third also show that configuring over existing entries succeeds.
TEST_F(ConfigureCommand, ConfiguresPiWithTheKeyInEffect) {
  useKey();
  for (const auto& args : {std::vector<std::string>{"pi"}, {"pi", "extra"}, {"pi", "-h"}}) {
    SCOPED_TRACE(args.back());
    ConfigureRun r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("Configured Pi (Pi models/auth/settings)\n") + kToolCommands);
    EXPECT_EQ(r.err, "");
  }
  auto models = piFile("models.json");
  ASSERT_TRUE(models);
  EXPECT_NE(models->find("\"baseUrl\": \"https://gw.example/v1\""), std::string::npos) << *models;
  EXPECT_NE(piFile("auth.json")->find("\"key\": \"tvk_live_0123456789abcdef\""), std::string::npos);
}

// Configures again before each removal, since the previous pass has already taken the entries out.
TEST_F(ConfigureCommand, RemovesPiInEitherArgumentOrder) {
  useKey();
  for (const auto& args : {std::vector<std::string>{"--remove", "pi"}, {"pi", "--remove"}}) {
    SCOPED_TRACE(args[0]);
    ASSERT_EQ(run({"pi"}).status, 0);
    ConfigureRun r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "removed tavrin entries from " + (piDir() / "models.json").string() + "\n" +
                         "removed tavrin entries from " + (piDir() / "auth.json").string() + "\n" +
                         "removed tavrin entries from " + (piDir() / "settings.json").string() + "\n");
    // The file stays behind as an empty object rather than being deleted.
    EXPECT_EQ(piFile("models.json"), "{}\n");
  }
  // The loop has just removed everything, so this run finds no entries and still succeeds.
  ConfigureRun again = run({"pi", "--remove"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "nothing to remove\n");
}

// The models file has an array where an object is required, while the settings file holds an entry
// that could be removed. The settings must come through unchanged, so a problem in one file has to
// be found before another is written.
TEST_F(ConfigureCommand, PiRemovalFailureLeavesEverythingAndSaysSo) {
  home.WriteFile(".pi/agent/models.json", R"({"providers": ["tavrin"]})");
  home.WriteFile(".pi/agent/settings.json", R"({"defaultProvider": "tavrin"})");
  ConfigureRun r = run({"--remove", "pi"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pi: providers section in " + (piDir() / "models.json").string() +
                       " is not an object; leaving your Pi config unchanged.\n");
  EXPECT_EQ(piFile("settings.json"), R"({"defaultProvider": "tavrin"})");
}

// On its own, the flag prints the usage text to standard output with status 0. Followed by an
// agent, it is treated as a bad flag: status 2, a different text, and nothing on standard output.
TEST_F(ConfigureCommand, HelpOnlyWhenItIsTheSingleArgument) {
  const std::string usage =
      "Usage: tavrin configure [agent] [--remove]\n"
      "--remove undoes OpenCode or pi configuration and takes no other arguments.\n";
  for (const char* flag : {"-h", "--help"}) {
    ConfigureRun r = run({flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, usage);
  }
  ConfigureRun before = run({"-h", "pi"});
  EXPECT_EQ(before.status, 2);
  EXPECT_TRUE(before.err.starts_with("Usage of configure:\n")) << before.err;
  EXPECT_EQ(before.out, "");

  // The message shows the flag with one dash although it was given with two.
  ConfigureRun unknownFlag = run({"--force", "pi"});
  EXPECT_EQ(unknownFlag.status, 2);
  EXPECT_TRUE(unknownFlag.err.starts_with("flag provided but not defined: -force\n")) << unknownFlag.err;
}

// The steps depend on their order, because the key and the files set up by one are still there for
// the next.
TEST_F(ConfigureCommand, FailuresAreReportedOnTheErrorWriter) {
  // Must run before useKey. The failure also has to come before anything is written, which the
  // absent models file confirms.
  ConfigureRun noCreds = run({"pi"});
  EXPECT_EQ(noCreds.status, 1);
  EXPECT_EQ(noCreds.err, "configure failed: no credentials configured (run: tavrin login)\n");
  EXPECT_FALSE(piFile("models.json"));

  useKey();
  // An unknown name fails in the recipe lookup with status 1, whereas the retired name below is
  // turned away with status 2 and a link.
  ConfigureRun unknown = run({"nosuch"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "configure failed: recipe not found: nosuch\n");

  ConfigureRun removed = run({"cursor"});
  EXPECT_EQ(removed.status, 2);
  EXPECT_EQ(removed.err, "cursor is not supported by the CLI any more; see https://docs.tavrinhq.com/docs/agents/cursor\n");

  // Has to come before the models file is written below, because that file alone would make pi
  // count as detected.
  ConfigureRun nothing = run({});
  EXPECT_EQ(nothing.status, 1);
  EXPECT_EQ(nothing.err, "configure failed: no detected agent; specify one of: opencode, pi\n");

  // Two JSON values in one file make it unparsable. The command must report that and leave the
  // text exactly as it was, not replace it with a new document.
  home.WriteFile(".pi/agent/models.json", "{} {}");
  ConfigureRun broken = run({"pi"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_TRUE(broken.err.starts_with("configure failed: models.json: parse ")) << broken.err;
  EXPECT_EQ(piFile("models.json"), "{} {}");
}

// Nothing is on the search path, so the models file is what makes pi the detected agent. The
// foreign provider in it shows that a file not written by this program counts too.
TEST_F(ConfigureCommand, WithoutAnAgentTheFirstDetectedOneIsChosen) {
  useKey();
  home.WriteFile(".pi/agent/models.json", R"({"providers": {"other": {}}})");
  ConfigureRun r = run({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string("Configured Pi (Pi models/auth/settings)\n") + kToolCommands);

  // Now both agents are detectable: opencode by program, pi by the file still in the fixture's
  // home. Calling the picker directly checks the choice without running OpenCode's setup.
  TestEnv t;
  t.env.homeDir = [this] { return Result<std::filesystem::path>(home.path()); };
  t.env.lookPath = [](std::string_view name) -> Result<std::filesystem::path> {
    if (name == "opencode") return std::filesystem::path("/bin/opencode");
    return Fail(Error("not found"));
  };
  auto both = PickDetectedConfigurable(t.env);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->ID, "opencode") << "catalog order decides";
}

// Builds a credentials document with a device session and no API key. An empty consoleOrigin
// leaves the member out altogether. Both arguments are pasted into the JSON unescaped, so they
// must not contain quotes or backslashes.
std::string SessionFile(const std::string& baseURL, const std::string& consoleOrigin) {
  std::string session = R"({"token": "tvs_0123456789abcdefghij", "client_id": "tavrin-cli", "device_label": "box")";
  if (!consoleOrigin.empty()) session += R"(, "console_origin": ")" + consoleOrigin + "\"";
  session += "}";
  return R"({"base_url": ")" + baseURL + R"(", "session": )" + session + "}";
}

// Checks which console address the message offers. An https origin stored with the session wins
// over the variable, and without a stored origin the variable is used. A stored http origin leads
// to the default address, not to the variable.
TEST_F(ConfigureCommand, ADeviceSessionNeedsAnAPIKeyForPi) {
  struct Case {
    std::string stored;
    std::string envConsole;
    std::string want;
  };
  const Case cases[] = {
      {"https://console.example.com", "https://other.example", "https://console.example.com"},
      {"", "https://env-console.example", "https://env-console.example"},
      {"http://console.example.com", "https://env-console.example", "https://console.tavrinhq.com"},
      {"", "", "https://console.tavrinhq.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // A new environment per case keeps one case's stored session from reaching the next.
    TestEnv t;
    t.WriteCredentials(SessionFile("https://api.tavrinhq.com/v1", c.stored));
    // For the last case this sets the variable to an empty string, which must act like an unset
    // one.
    t.vars()["TAVRIN_CONSOLE_URL"] = c.envConsole;
    auto r = Configure(t.env, "pi");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Configure needs an API key. Create one at " + c.want +
                                       "/keys, then run: tavrin login --key <your-key>");
  }
  // The same refusal through the command: the message gains the "configure failed: " prefix, and
  // no Pi file may appear. The session goes into the fixture's home because run reads its
  // credentials from there.
  home.WriteCredentials(SessionFile("https://api.tavrinhq.com/v1", ""));
  ConfigureRun viaCommand = run({"pi"});
  EXPECT_EQ(viaCommand.status, 1);
  EXPECT_EQ(viaCommand.err,
            "configure failed: Configure needs an API key. Create one at https://console.tavrinhq.com/keys, then run: "
            "tavrin login --key <your-key>\n");
  EXPECT_FALSE(piFile("models.json"));
}

// OpenCode goes through its launcher's setup, which reads the gateway's model
// list and checks a device session first.
class ConfigureOpencode : public ConfigureCommand {
 protected:
  // Runs before each test. The model list has one entry that offers the chat completions endpoint,
  // and /v1/me answers the session check.
  void SetUp() override {
    transport->On("GET", "/v1/models",
                  JsonReply(200, R"({"data": [{"id": "gpt-x", "endpoints": ["/v1/chat/completions"]}]})"));
    transport->On("GET", "/v1/me", JsonReply(200, R"({"email": "dev@example.com"})"));
  }
  std::filesystem::path configPath() const { return home.configDir() / "opencode" / "opencode.json"; }
  // Passed to useKey or SessionFile so that the command's base URL is the test gateway's.
  const std::string gateway = std::string(testsupport::kTestGateway);
};

TEST_F(ConfigureOpencode, WithAKeyWritesTheProvider) {
  useKey(gateway);
  ConfigureRun r = run({"opencode"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("wrote tavrin provider into " + configPath().string() + "\n"))
      << r.out;
  EXPECT_TRUE(r.out.ends_with(kToolCommands));
  auto written = home.ReadFile(configPath());
  ASSERT_TRUE(written);
  EXPECT_NE(written->find("\"tavrin\""), std::string::npos);
  // Pi's auth.json does contain the key; OpenCode's configuration must not, since OpenCode reads
  // it from TAVRINHQ_API_KEY.
  EXPECT_EQ(written->find("tvk_live_0123456789abcdef"), std::string::npos) << "the key is never written";

  ConfigureRun removed = run({"--remove", "opencode"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "removed tavrin entries from " + configPath().string() + "\n");
}

// Unlike Pi, OpenCode accepts a session without an API key. The request count shows that the
// session is checked with the gateway exactly once.
TEST_F(ConfigureOpencode, ADeviceSessionStillGetsTheSetup) {
  home.WriteCredentials(SessionFile(gateway, ""));
  ConfigureRun r = run({"opencode"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("wrote tavrin provider into ")) << r.out;
  EXPECT_EQ(transport->Count("/v1/me"), 1u);
}

// The provider section is an array, so setup cannot add an entry to it. Its error must follow the
// "configure failed: " prefix, with no line on standard output claiming a write.
TEST_F(ConfigureOpencode, SetupFailureBecomesTheMessage) {
  useKey(gateway);
  home.WriteFile(".config/opencode/opencode.json", R"({"provider": []})");
  ConfigureRun r = run({"opencode"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "configure failed: opencode: provider section in " + configPath().string() + " is not an object\n");
  EXPECT_EQ(r.out, "");
}

TEST(ClientBaseURL, DropsSlashesAndV1OnlyForAnthropicOnlyAgents) {
  auto with = [](std::vector<std::string> protocols) {
    recipes::Recipe r;
    r.Protocols = std::move(protocols);
    return r;
  };
  EXPECT_EQ(ClientBaseURL("https://gw/v1/", with({"anthropic"})), "https://gw");
  EXPECT_EQ(ClientBaseURL("https://gw/v1//", with({"anthropic", "openai"})), "https://gw/v1");
  EXPECT_EQ(ClientBaseURL("https://gw/v1/", with({"openai"})), "https://gw/v1");
  EXPECT_EQ(ClientBaseURL("https://gw/V1", with({"anthropic"})), "https://gw/V1");
  EXPECT_EQ(ClientBaseURL("https://gw/v1", with({})), "https://gw/v1");
}

}  // namespace
}  // namespace tavrin::app
