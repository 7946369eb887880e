// The launchers on the command environment: the child a launch would start
// is seen through the environment's runner, and the gateway is a scripted
// transport, so no process starts and no socket opens.
#include "app/launcher_cmd.hpp"

#include <gtest/gtest.h>

#include "support/fake_transport.hpp"
#include "support/test_env.hpp"

namespace tavrin::app {
namespace {

namespace stdfs = std::filesystem;
using testsupport::JsonReply;
using testsupport::TestEnv;
using Strings = std::vector<std::string>;

// Every key in these tests starts with "tvk_live_", and the cases compare it byte for byte with
// what reaches the child or the configuration file.
const std::string kKey = "tvk_live_0123456789abcdef";
const std::string kGateway(testsupport::kTestGateway);

// The one child a launch asked for.
struct Child {
  int starts = 0;
  std::string path;
  Strings args, env;
};

// Replaces the two hooks a launch goes through. The lookup maps every name into /opt/tools, so no
// tool has to be installed, and the runner notes the call and returns `exitCode` as the child's
// status. The runner holds `child` by reference, so `child` must stay alive as long as the
// environment may launch.
void RecordChild(TestEnv& t, Child& child, int exitCode) {
  t.env.lookPath = [](std::string_view name) { return Result<stdfs::path>(stdfs::path("/opt/tools") / name); };
  t.env.runChild = [&child, exitCode](const std::string& path, const Strings& args, const Strings& env) {
    // The count goes up before the next line replaces the whole struct and carries the new count
    // over. Two launches would leave starts at 2 with the arguments of the second.
    ++child.starts;
    child = {child.starts, path, args, env};
    return Result<int>(exitCode);
  };
}

TEST(Launcher, TheRunnerSeesTheToolsArgumentsAndEnvironment) {
  TestEnv t;
  Child child;
  RecordChild(t, child, 5);
  // The trailing slash is there to be dropped: the child's COPILOT_PROVIDER_BASE_URL is expected
  // without it.
  t.vars() = {{"TAVRINHQ_API_KEY", kKey}, {"TAVRIN_BASE_URL", kGateway + "/"}};
  // Two of the four inherited variables must vanish. copilot_model is in lower case, so the names
  // are matched without regard to case; PATH and KEEP stay in their order, ahead of the variables
  // the launch adds.
  t.env.parentEnv = [] { return Strings{"PATH=/bin", "copilot_model=old", "COPILOT_PROVIDER_X=1", "KEEP=1"}; };

  // What stands before "--" is for the launcher and turns into COPILOT_MODEL=m; what follows goes
  // to the tool unchanged, after its own name as the first argument. The result is the child's
  // exit code, here 5.
  EXPECT_EQ(RunCopilot(t.env, Strings{"--model", "m", "--", "-p", "hi"}), 5);
  EXPECT_EQ(child.starts, 1);
  EXPECT_EQ(child.path, (stdfs::path("/opt/tools") / "copilot").string());
  EXPECT_EQ(child.args, (Strings{"copilot", "-p", "hi"}));
  EXPECT_EQ(child.env, (Strings{"PATH=/bin", "KEEP=1", "COPILOT_MODEL=m", "COPILOT_PROVIDER_API_KEY=" + kKey,
                                "COPILOT_PROVIDER_BASE_URL=" + kGateway, "COPILOT_PROVIDER_TYPE=openai"}));
  EXPECT_EQ(t.out(), "");
  EXPECT_EQ(t.err(), "");
  EXPECT_TRUE(t.transport->Requests().empty()) << "an API key is not checked before a launch";
}

TEST(Launcher, ADeviceSessionIsCheckedOnceThroughTheEnvironmentsClient) {
  const std::string token = "tvs_0123456789abcdefghij";
  const std::string stored = R"({"base_url":")" + kGateway + R"(","session":{"token":")" + token +
                             R"(","client_id":"tavrin-cli","device_label":"test"}})";
  struct Case {
    int meStatus;
    int want;
    int starts;
    std::string err;
  };
  // Only a clear refusal stops the launch: 401 gives status 1 and no child. A gateway that fails
  // with 500 proves nothing about the session, so the child still starts, after a warning.
  const Case cases[] = {
      {200, 0, 1, ""},
      {401, 1, 0, "your TavrinHQ session has expired or was revoked; run `tavrin login`\n"},
      {500, 0, 1, "warning: could not verify the session (gateway error: status 500: {\"email\":\"a@b.c\"}); launching anyway\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.meStatus);
    TestEnv t;
    Child child;
    RecordChild(t, child, 0);
    t.WriteCredentials(stored);
    t.transport->On("GET", "/v1/me", JsonReply(c.meStatus, R"({"email":"a@b.c"})"));
    EXPECT_EQ(RunClaude(t.env, Strings{}), c.want);
    EXPECT_EQ(child.starts, c.starts);
    EXPECT_EQ(t.transport->Count("/v1/me"), 1u);
    ASSERT_EQ(t.transport->Requests("/v1/me").size(), 1u);
    EXPECT_EQ(testsupport::HeaderOf(t.transport->Requests("/v1/me")[0], "Authorization"), "Bearer " + token);
    // Only the beginning is compared, so text after the expected message does not matter.
    EXPECT_TRUE(t.err().starts_with(c.err)) << t.err();
  }
}

TEST(OpencodeSetup, NeedsAHomeFolderAndTheCatalogBeforeTouchingAnything) {
  credentials::Creds creds;
  creds.APIKey = kKey;
  creds.BaseURL = kGateway;

  TestEnv down;
  // Without the catalog the setup first warns about its fallback models and then declines to write
  // them, so both messages appear and the status is 1.
  down.transport->On("GET", "/v1/models", JsonReply(503, "{}"));
  std::ostringstream out, err;
  EXPECT_EQ(SetUpOpencode(down.env, creds, out, err), 1);
  EXPECT_EQ(err.str(),
            "warning: model catalog unavailable; using tavrin-select and tavrin-flash (GET /v1/models: HTTP 503)\n"
            "model catalog unavailable; leaving your OpenCode config unchanged. Try again when the gateway is "
            "reachable.\n");
  EXPECT_EQ(out.str(), "");
  // Not even the parent folder of the config may be left behind by a setup that failed.
  EXPECT_FALSE(stdfs::exists(down.homeDir.path() / ".config"));

  TestEnv homeless;
  homeless.env.homeDir = [] { return Result<stdfs::path>(Fail(Error("$HOME is not defined"))); };
  // Both halves write to the same stream, so the first half's text has to go before the second is
  // compared.
  err.str("");
  EXPECT_EQ(SetUpOpencode(homeless.env, creds, out, err), 1);
  EXPECT_EQ(err.str(),
            "opencode: the config path could not be determined (no home folder); leaving your OpenCode config "
            "unchanged.\n");
  // The home folder is looked up before the catalog is fetched, so a setup that has nowhere to
  // write sends no request.
  EXPECT_EQ(homeless.transport->Count("/v1/models"), 0u);
}

TEST(OpencodeSetup, WritesIntoTheEnvironmentsHomeFolder) {
  TestEnv t;
  t.vars() = {{"TAVRINHQ_API_KEY", kKey}, {"TAVRIN_BASE_URL", kGateway}};
  t.transport->On("GET", "/v1/models", JsonReply(200, R"({"data":[{"id":"m1","capabilities":["chat"]}]})"));
  const stdfs::path config = t.homeDir.path() / ".config" / "opencode" / "opencode.json";
  ASSERT_EQ(RunOpencode(t.env, Strings{"--setup"}), 0) << t.err();
  // The two built-in models come first and the catalog's own follow, so m1 is last.
  EXPECT_TRUE(t.out().starts_with("wrote tavrin provider into " + config.string() +
                                  "\nmodels: tavrin-select, tavrin-flash, m1\n"))
      << t.out();
  EXPECT_NE(t.homeDir.ReadFile(config).value_or("").find("\"m1\""), std::string::npos);

  TestEnv again;
  // The second environment takes over only the home lookup. It finds the file written above but
  // has its own output and no key or gateway variables, which shows that removal needs neither.
  again.env.homeDir = t.env.homeDir;
  ASSERT_EQ(RunOpencode(again.env, Strings{"--remove"}), 0) << again.err();
  EXPECT_EQ(again.out(), "removed tavrin entries from " + config.string() + "\n");
  // The file held nothing but the entries of the setup, so removal leaves an empty object and
  // keeps the file.
  EXPECT_EQ(t.homeDir.ReadFile(config), "{}\n");
}

}  // namespace
}  // namespace tavrin::app
