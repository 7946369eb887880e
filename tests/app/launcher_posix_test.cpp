// Whole launcher runs: real credentials files in a temporary folder, a fake
// gateway on 127.0.0.1, the real executable search and fake tools started as
// real child processes.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include "app/launcher_cmd.hpp"
#include "base/format.hpp"
#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/process.hpp"
#include "launch/launch.hpp"
#include "launch/opencode.hpp"
#include "support/fake_gateway.hpp"
#include "support/fake_tool.hpp"
#include "support/temp_home.hpp"
#include "support/test_env.hpp"

namespace tavrin::app {
namespace {

namespace stdfs = std::filesystem;
using testsupport::FakeGateway;
using testsupport::FakeTool;
using testsupport::FakeToolOptions;
using testsupport::Reply;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::TempHome;
using Strings = std::vector<std::string>;

// The two credentials have different prefixes, so an assertion on the child's environment also
// shows whether the API key or the session token was used.
const std::string kKey = "tvk_live_0123456789abcdef";
const std::string kToken = "tvs_0123456789abcdefghij";

// A fake tool that also keeps the exact environment it was started with.
FakeToolOptions Recording(int exitCode = 0) {
  FakeToolOptions o;
  o.exitCode = exitCode;
  // On Linux this file holds the environment as it was when the process started, with a NUL after
  // each entry. $$ is the process ID of the script's shell; /proc/self would name the cat process
  // instead.
  o.extraScript = "cat /proc/$$/environ > \"$b.fullenv\"";
  return o;
}

// Splits the recorded environment at the NULs and keeps its order, which the tests compare too. An
// entry is added when its closing NUL is reached, so nothing is left over after the loop. If the
// tool never ran there is no file to read, and the list is empty.
Strings FullEnv(const FakeTool& tool) {
  std::ifstream in(tool.dir() / ("." + tool.name() + ".fullenv"), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  Strings out;
  std::string entry;
  for (char c : s.str()) {
    if (c == '\0') {
      out.push_back(entry);
      entry.clear();
    } else {
      entry += c;
    }
  }
  return out;
}

// Holds the settings of one launcher run. A test changes the members it cares about and then calls
// run, which builds a new TestEnv from them; the defaults use an API key, the fake gateway, the
// real executable search and a real child process.
class RunTest : public ::testing::Test {
 protected:
  // Replaces the environment the child inherits. PATH is put first because the fake tool's script
  // has to find cat; the launcher's own search for the tool does not use this list.
  void useParent(Strings parent) {
    parent.insert(parent.begin(), "PATH=/usr/bin:/bin");
    parentEnv_ = [parent] { return parent; };
  }
  // Writes a stored login and clears vars_, because TAVRINHQ_API_KEY would override the stored
  // session. The address goes into the JSON unescaped, so it must not contain quotes or
  // backslashes.
  void storeSession(const std::string& baseURL) {
    credentialsDir_.WriteFile("tavrin/credentials.json",
                              R"({"base_url":")" + baseURL + R"(","session":{"token":")" + kToken +
                                  R"(","client_id":"tavrin-cli","device_label":"test"}})");
    vars_ = EnvMap{};
  }
  // Runs the launcher in an environment with the settings below; its output
  // lands in out_ and err_.
  int run(const std::string& tool, const Strings& args) {
    testsupport::TestEnv t;
    t.vars() = vars_;
    t.env.http = http::Client();
    t.env.lookPath = lookPath_;
    t.env.runChild = runChild_;
    t.env.parentEnv = parentEnv_;
    t.env.homeDir = [this] { return Result<stdfs::path>(home_.path()); };
    t.env.credentials = credentials::Store(credentialsDir_.path());
    // A name other than claude or copilot runs the OpenCode launcher.
    const int status = tool == "claude" ? RunClaude(t.env, args) : tool == "copilot" ? RunCopilot(t.env, args)
                                                                                        : RunOpencode(t.env, args);
    // The output is copied out because t, which collects it, is gone when run returns.
    out_ = t.out();
    err_ = t.err();
    return status;
  }

  TempHome home_;
  TempDir credentialsDir_;
  // Must be declared before vars_, whose initializer asks it for its address; members are
  // initialized in the order of declaration.
  FakeGateway gw_;
  // The slash at the end is deliberate: the tests expect the tools to get the address without it,
  // and Claude without the /v1 as well.
  EnvMap vars_{{"TAVRINHQ_API_KEY", kKey}, {"TAVRIN_BASE_URL", gw_.baseURL() + "/v1/"}};
  std::function<Result<stdfs::path>(std::string_view)> lookPath_ = [](std::string_view name) {
    return fs::LookPath(name);
  };
  app::ChildRunner runChild_ = launch::ExecProcess;
  std::function<Strings()> parentEnv_ = process::Environ;
  std::string out_, err_;
};

TEST_F(RunTest, ClaudeGetsOnlyTheGatewayEnvironment) {
  FakeTool claude("claude", Recording(7));
  // The parent's gateway settings must go whatever the case of their names, while KEEP passes
  // through. The empty output limit counts as not set, so the default of 32000 takes its place.
  useParent({"ANTHROPIC_API_KEY=parent-key", "ANTHROPIC_MODEL=x", "claude_code_use_bedrock=1",
             "ANTHROPIC_DEFAULT_OPUS_MODEL=o", "Anthropic_Auth_Token=old", "KEEP=me", "CLAUDE_CODE_MAX_OUTPUT_TOKENS="});
  // The first "--" ends the launcher's own arguments and is dropped; the later one belongs to the
  // tool and stays. The 7 is the fake tool's exit code, passed on as the launcher's status.
  EXPECT_EQ(run("claude", {"--sonnet", "M", "--", "-p", "hello", "--"}), 7);
  EXPECT_EQ(claude.Args(), (Strings{"-p", "hello", "--"}));
  // Inherited entries come first in their old order, then the added ones sorted by name.
  // ANTHROPIC_API_KEY is expected as an empty entry, not as a missing one.
  EXPECT_EQ(FullEnv(claude), (Strings{
                                 "PATH=/usr/bin:/bin",
                                 "KEEP=me",
                                 "ANTHROPIC_API_KEY=",
                                 "ANTHROPIC_AUTH_TOKEN=" + kKey,
                                 "ANTHROPIC_BASE_URL=" + gw_.baseURL(),
                                 "ANTHROPIC_DEFAULT_SONNET_MODEL=M",
                                 "CLAUDE_CODE_MAX_OUTPUT_TOKENS=32000",
                             }));
  // An API key is never probed before a launch, and nothing is printed.
  EXPECT_TRUE(gw_.Requests().empty());
  EXPECT_EQ(out_, "");
  EXPECT_EQ(err_, "");
}

TEST_F(RunTest, ClaudeKeepsTheUsersOutputTokenLimit) {
  FakeTool claude("claude", Recording());
  // A limit that has a value is kept under the user's own lower-case spelling, and no second entry
  // with the default is added.
  useParent({"claude_code_max_output_tokens=1000"});
  EXPECT_EQ(run("claude", {}), 0);
  const Strings env = FullEnv(claude);
  EXPECT_EQ(env, (Strings{"PATH=/usr/bin:/bin", "claude_code_max_output_tokens=1000", "ANTHROPIC_API_KEY=",
                          "ANTHROPIC_AUTH_TOKEN=" + kKey, "ANTHROPIC_BASE_URL=" + gw_.baseURL()}));
}

TEST_F(RunTest, CopilotSeesOnlyOurProvider) {
  FakeTool copilot("copilot", Recording());
  useParent({"copilot_provider_wire=x", "COPILOT_PROVIDER_BASE_URL=https://evil", "Copilot_Model=old", "KEEP=1"});
  // After "--" the word --remove is an argument for Copilot, not the launcher's own flag.
  EXPECT_EQ(run("copilot", {"--model", "Tavrin-Flash", "--", "--remove"}), 0);
  EXPECT_EQ(copilot.Args(), (Strings{"--remove"}));
  EXPECT_EQ(FullEnv(copilot), (Strings{"PATH=/usr/bin:/bin", "KEEP=1", "COPILOT_MODEL=Tavrin-Flash",
                                       "COPILOT_PROVIDER_API_KEY=" + kKey,
                                       "COPILOT_PROVIDER_BASE_URL=" + gw_.baseURL() + "/v1",
                                       "COPILOT_PROVIDER_TYPE=openai"}));
  EXPECT_TRUE(gw_.Requests().empty());
}

TEST_F(RunTest, OpencodeGetsTheInlineProvider) {
  gw_.On("GET", "/v1/models", Reply::Json(200, R"({"data":[{"id":"m1","capabilities":["chat"]}]})"));
  FakeTool opencode("opencode", Recording());
  // The old key and the old inline configuration must both be replaced, the latter although its
  // name is in lower case.
  useParent({"TAVRINHQ_API_KEY=old", "opencode_config_content={}", "KEEP=1"});
  EXPECT_EQ(run("opencode", {"--model", "m1", "--", "run", "hi"}), 0);
  EXPECT_EQ(opencode.Args(), (Strings{"run", "hi"}));
  const std::string base = gw_.baseURL() + "/v1";
  // The catalog lists just m1, yet the gateway's own two models are offered as well. The
  // configuration refers to the key by variable name, so the key itself appears only in
  // TAVRINHQ_API_KEY.
  EXPECT_EQ(FullEnv(opencode),
            (Strings{"PATH=/usr/bin:/bin", "KEEP=1",
                     "OPENCODE_CONFIG_CONTENT="
                     R"({"model":"tavrin/m1","provider":{"tavrin":{"models":{"m1":{"name":"m1"},)"
                     R"("tavrin-flash":{"name":"TavrinHQ Flash"},"tavrin-select":{"name":"TavrinHQ Select"}},)"
                     R"("name":"TavrinHQ","npm":"@ai-sdk/openai-compatible","options":{"apiKey":"{env:TAVRINHQ_API_KEY}",)"
                     R"("baseURL":")" + base + R"("}}}})",
                     "TAVRINHQ_API_KEY=" + kKey}));
  EXPECT_EQ(gw_.Count("/v1/models"), 1u);
  EXPECT_EQ(err_, "");
}

TEST_F(RunTest, OpencodeLaunchesWithoutTheCatalog) {
  gw_.On("GET", "/v1/models", Reply::Json(500, "{}"));
  FakeTool opencode("opencode", Recording(4));
  useParent({});
  // The model "other" cannot be checked while the catalog is down, so it is accepted, and the
  // status is the tool's own 4.
  EXPECT_EQ(run("opencode", {"--model", "other"}), 4);
  // With the catalog down the chosen model is listed without a warning.
  EXPECT_EQ(err_,
            "warning: model catalog unavailable; using tavrin-select and tavrin-flash (GET /v1/models: HTTP 500)\n");
  EXPECT_EQ(opencode.Runs(), 1);
}

TEST_F(RunTest, SessionRejectedStopsTheLaunch) {
  // A 401 is a definite answer that the session is no longer valid, so the tool must not start. A
  // check that cannot be made is different: the next test expects a warning and a launch.
  gw_.On("GET", "/v1/me", Reply::Json(401, R"({"error":"expired"})"));
  FakeTool claude("claude", Recording());
  storeSession(gw_.baseURL() + "/v1");
  EXPECT_EQ(run("claude", {}), 1);
  EXPECT_EQ(err_, "your TavrinHQ session has expired or was revoked; run `tavrin login`\n");
  EXPECT_EQ(claude.Runs(), 0);
  auto me = gw_.Requests("/v1/me");
  ASSERT_EQ(me.size(), 1u);
  EXPECT_EQ(me[0].header("Authorization"), "Bearer " + kToken);
}

TEST_F(RunTest, SessionCheckFailureOnlyWarns) {
  FakeTool copilot("copilot", Recording());
  // A gateway that was started and then stopped gives an address with no listener, so the session
  // check fails in transport and not with an HTTP status.
  FakeGateway down;
  down.Stop();
  // The token is part of the address, so the transport error holds it.
  storeSession(down.baseURL() + "/" + kToken + "/v1");
  useParent({});
  EXPECT_EQ(run("copilot", {}), 0);
  const std::string err = err_;
  EXPECT_EQ(err.rfind("warning: could not verify the session (", 0), 0u) << err;
  EXPECT_TRUE(err.ends_with("); launching anyway\n")) << err;
  // The token must be masked in the warning although it is there as part of an address and not as
  // a header.
  EXPECT_EQ(err.find(kToken), std::string::npos) << err;
  EXPECT_EQ(copilot.Runs(), 1);
}

TEST_F(RunTest, SessionUsesItsOwnGateway) {
  gw_.On("GET", "/v1/me", Reply::Json(200, R"({"email":"a@b.c"})"));
  FakeTool claude("claude", Recording());
  storeSession(gw_.baseURL() + "/v1");
  // This address must lose to the one stored with the session. Otherwise the token would be sent
  // to a gateway that did not issue it.
  vars_ = EnvMap{{"TAVRIN_BASE_URL", "https://elsewhere.example/v1"}};
  useParent({});
  EXPECT_EQ(run("claude", {}), 0);
  // The ignored variable is explained once; the session goes to its gateway.
  const std::string err = err_;
  EXPECT_EQ(err.rfind("warning: ", 0), 0u) << err;
  // One newline means one warning, so the successful session check added no line of its own.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  const Strings env = FullEnv(claude);
  EXPECT_NE(std::find(env.begin(), env.end(), "ANTHROPIC_AUTH_TOKEN=" + kToken), env.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "ANTHROPIC_BASE_URL=" + gw_.baseURL()), env.end());
}

TEST_F(RunTest, UsageAndEarlyOutcomes) {
  int lookups = 0;
  // Counts the searches and always fails, so no case below gets as far as starting a tool.
  lookPath_ = [&](std::string_view) -> Result<stdfs::path> {
    ++lookups;
    return Fail(Error("not here"));
  };
  struct Case {
    std::string tool;
    Strings args;
    bool noCredentials;
    int status;
    std::string out, err;
  };
  // The rows show the order of the checks. Flags are judged first, so usage errors, help and
  // --remove work without a credential; then a credential is required; the search for the tool
  // comes last.
  const Case cases[] = {
      {"claude", {"--remove"}, true, 0, "claude: nothing persistent was written\n", ""},
      {"copilot", {"--remove"}, true, 0, "copilot: nothing persistent was written\n", ""},
      {"copilot", {"--remove", "--", "x"}, true, 2, "",
       "copilot: --remove takes no other arguments; see tavrin copilot --help\n"},
      {"opencode", {"--model", "m", "--remove"}, true, 2, "",
       "opencode: --remove takes no other arguments; see tavrin opencode --help\n"},
      {"opencode", {"--remove=true"}, true, 2, "",
       "opencode: unsupported flag or invalid value; see tavrin opencode --help\n"},
      {"copilot", {"--model", "free"}, true, 2, "",
       "copilot: unsupported flag or invalid value; see tavrin copilot --help\n"},
      {"claude", {"hi"}, true, 2, "", "claude: unexpected arguments; see tavrin claude --help\n"},
      {"opencode", {"--setup", "--", "x"}, true, 2, "",
       "opencode: --setup takes no other arguments; see tavrin opencode --help\n"},
      {"copilot", {"-h"}, true, 0,
       "Usage: tavrin copilot [--model ID] [-- <copilot args>]\nLaunch Copilot CLI with child-only gateway "
       "authentication. Default model: tavrin-select.\n--remove undoes persistent configuration, if any; it takes "
       "no other arguments.\n",
       ""},
      {"claude", {}, true, 1, "", "no credentials configured; run tavrin login\n"},
      {"claude", {}, false, 1, "",
       "claude: install claude: https://docs.tavrinhq.com/docs/agents/claude-code (binary not found on PATH)\n"},
      {"copilot", {}, false, 1, "",
       "copilot: install copilot: https://docs.tavrinhq.com/docs/agents/copilot-cli (binary not found on PATH)\n"},
  };
  for (const Case& c : cases) {
    std::string label = c.tool;
    for (const std::string& a : c.args) label += " [" + a + "]";
    SCOPED_TRACE(label);
    // The lambda above refers to this counter, so it is reset for each row. Rows with a credential
    // must search once, the others not at all.
    lookups = 0;
    vars_ = c.noCredentials ? EnvMap{} : EnvMap{{"TAVRINHQ_API_KEY", kKey}};
    EXPECT_EQ(run(c.tool, c.args), c.status);
    EXPECT_EQ(out_, c.out);
    EXPECT_EQ(err_, c.err);
    EXPECT_EQ(lookups, c.noCredentials ? 0 : 1);
  }
  EXPECT_TRUE(gw_.Requests().empty());
}

TEST_F(RunTest, MissingToolOnThePath) {
  TempDir empty;
  // The real search reads PATH from the process environment, so pointing it at an empty folder
  // hides an installed opencode.
  ScopedEnv path("PATH", empty.path().string());
  EXPECT_EQ(run("opencode", {}), 1);
  // The end of the text is enough here, because no catalog reply is set up and a warning may come
  // before it.
  EXPECT_TRUE(err_.ends_with(
      "opencode: install opencode: https://docs.tavrinhq.com/docs/agents/opencode (binary not found on PATH)\n"))
      << err_;
}

TEST_F(RunTest, StartFailureIsMasked) {
  lookPath_ = [](std::string_view name) { return Result<stdfs::path>(stdfs::path("/opt/") / name); };
  Strings seenArgs;
  runChild_ = [&](const std::string& path, const Strings& args, const Strings&) -> Result<int> {
    seenArgs = args;
    // Puts the key into the error text on purpose. The message must show its first four
    // characters, an ellipsis and its last two.
    return Fail(Error("fork/exec " + path + ": refused for " + kKey));
  };
  EXPECT_EQ(run("copilot", {"--", "a", "b"}), 1);
  EXPECT_EQ(err_, "copilot: fork/exec /opt/copilot: refused for tvk_\u2026ef\n");
  // The first argument is the bare tool name, as is usual for argv[0], while the full path is
  // passed separately.
  EXPECT_EQ(seenArgs, (Strings{"copilot", "a", "b"}));
}

TEST_F(RunTest, OpencodeSetupAndRemoveThroughRun) {
  gw_.On("GET", "/v1/models", Reply::Json(200, R"({"data":[]})"));
  const stdfs::path config = home_.configDir() / "opencode" / "opencode.json";
  ASSERT_EQ(run("opencode", {"--setup"}), 0) << err_;
  EXPECT_TRUE(stdfs::exists(config));
  // Searching backwards from position 0 can match at the start alone, so this is a prefix check
  // that allows further lines.
  EXPECT_EQ(out_.rfind("wrote tavrin provider into " + config.string() + "\n", 0), 0u);

  vars_ = EnvMap{};  // removal needs no credential
  ASSERT_EQ(run("opencode", {"--remove"}), 0) << err_;
  EXPECT_EQ(out_, "removed tavrin entries from " + config.string() + "\n");
  // Removal empties the file that setup created but does not delete it.
  EXPECT_EQ(home_.ReadFile(config), "{}\n");
}

// A catalog too large for the one variable that carries it must not stop
// OpenCode from starting: the kernel refuses a "NAME=value" of 131072 bytes
// or more (the final NUL counts), so the launch keeps the catalog's first
// models that fit, the gateway's own and the chosen one.
class OpencodeCatalogLimitTest : public RunTest {
 protected:
  // Pads the ID with x up to the given length, so that IDs with one digit and with four take up
  // the same space. A length below that of the numbered part would cut the ID short.
  static std::string modelID(std::size_t i, std::size_t length = 30) {
    std::string id = Format("model-%d-", static_cast<long long>(i));
    id.resize(length, 'x');
    return id;
  }
  // Each model is followed by a comma, and the last comma is then overwritten with the closing
  // bracket. This needs at least one ID, since with none the opening bracket would be overwritten.
  static std::string catalogJSON(const Strings& ids) {
    std::string body = R"({"data":[)";
    for (const std::string& id : ids) body += R"({"id":")" + id + R"(","capabilities":["chat"]},)";
    body.back() = ']';
    return body + "}";
  }
  // strlen of OPENCODE_CONFIG_CONTENT=... for these catalog models.
  std::size_t entryLength(const Strings& ids, const std::string& chosen) const {
    Strings models = {"tavrin-select", "tavrin-flash"};
    models.insert(models.end(), ids.begin(), ids.end());
    std::ostringstream quiet;
    return std::string("OPENCODE_CONFIG_CONTENT=").size() +
           launch::OpencodeInlineConfig(gw_.baseURL() + "/v1", models, chosen, true, quiet).value().size();
  }
  // Catalog models of 30 characters (the last one longer) and a chosen
  // model outside the catalog, sized so the entry is exactly `length` bytes:
  // the last ID counts twice, the chosen one three times.
  std::pair<Strings, std::string> sizedCatalog(std::size_t length) const {
    // Every model of 30 characters adds the same number of bytes.
    const std::size_t none = entryLength({}, "c"), each = entryLength({modelID(0)}, "c") - none;
    Strings ids;
    // The 60 bytes held back leave a remainder large enough to spread over the last ID and the
    // chosen model, and keep the subtraction of 3 below from wrapping around.
    for (std::size_t i = 0; i < (length - none - 60) / each; ++i) ids.push_back(modelID(i));
    const std::size_t missing = length - entryLength(ids, "c");
    // Longer IDs add bytes in twos, so an odd remainder needs one more character in the chosen
    // model, which adds three. With 101 bytes missing, chosen becomes "cc" and the last ID grows
    // by (101 - 3) / 2 = 49 to 79 characters: 98 + 3 = 101.
    const std::size_t thrice = missing % 2 == 0 ? 0 : 1;
    ids.back() = modelID(ids.size() - 1, 30 + (missing - 3 * thrice) / 2);
    std::string chosen(1 + thrice, 'c');
    EXPECT_EQ(entryLength(ids, chosen), length);
    return {ids, chosen};
  }
  // The catalog models handed to the child, in catalog order.
  Strings offered(const FakeTool& tool, const Strings& catalog) {
    for (const std::string& e : FullEnv(tool)) {
      if (!e.starts_with("OPENCODE_CONFIG_CONTENT=")) continue;
      EXPECT_LT(e.size(), 131072u);
      auto doc = json::Parse(std::string_view(e).substr(e.find('=') + 1));
      EXPECT_TRUE(doc.has_value());
      const json::Object* models = doc->get("provider").get("tavrin").get("models").asObject();
      EXPECT_NE(models, nullptr);
      EXPECT_TRUE(models->contains("tavrin-select") && models->contains("tavrin-flash"));
      Strings out;
      for (const std::string& id : catalog)
        if (models->contains(id)) out.push_back(id);
      return out;
    }
    ADD_FAILURE() << "no OPENCODE_CONFIG_CONTENT";
    return {};
  }
};

TEST_F(OpencodeCatalogLimitTest, AtTheLimitEverythingIsOfferedAndOneByteMoreDropsTheLastModel) {
  for (std::size_t length : {131071u, 131072u}) {
    SCOPED_TRACE(length);
    auto [ids, chosen] = sizedCatalog(length);
    gw_.On("GET", "/v1/models", Reply::Json(200, catalogJSON(ids)));
    // A new fake tool for each length, so that Runs below counts this launch alone.
    FakeTool opencode("opencode", Recording());
    useParent({});
    ASSERT_EQ(run("opencode", {"--model", chosen}), 0) << err_;
    ASSERT_EQ(opencode.Runs(), 1);
    const Strings got = offered(opencode, ids);
    // The chosen model is made of the letter c and is not in the catalog, so this warning comes at
    // both lengths.
    const std::string warning = "warning: model " + chosen + " is not in the live catalog\n";
    if (length == 131071) {
      EXPECT_EQ(got, ids);
      EXPECT_EQ(err_, warning);
    } else {
      EXPECT_EQ(got, Strings(ids.begin(), ids.end() - 1));
      // The chosen model is not one of the catalog's, so it is not counted: the note gives one
      // less than the full number.
      EXPECT_EQ(err_, warning + Format("note: offering %d of the catalog's %d models to OpenCode; the rest "
                                             "do not fit in its configuration variable\n",
                                             static_cast<long long>(ids.size() - 1),
                                             static_cast<long long>(ids.size())));
    }
  }
}

TEST_F(OpencodeCatalogLimitTest, FarOverTheLimitTheChosenModelStaysAndTheLongestPrefixFits) {
  Strings ids;
  for (std::size_t i = 0; i < 6000; ++i) ids.push_back(modelID(i));
  gw_.On("GET", "/v1/models", Reply::Json(200, catalogJSON(ids)));
  // At 6000 models the full list is several times too long, and index 5000 lies far behind the
  // part that fits. The chosen model is therefore offered because it was chosen, not because of
  // its place.
  const std::string chosen = ids[5000];
  FakeTool opencode("opencode", Recording());
  useParent({});
  ASSERT_EQ(run("opencode", {"--model", chosen}), 0) << err_;
  const Strings got = offered(opencode, ids);
  ASSERT_GE(got.size(), 2u);
  // offered keeps the catalog's order, so the chosen model comes last, after the unbroken run of
  // first models that is checked below.
  ASSERT_EQ(got.back(), chosen);
  const std::size_t prefix = got.size() - 1;
  EXPECT_EQ(Strings(got.begin(), got.end() - 1), Strings(ids.begin(), ids.begin() + static_cast<long>(prefix)));
  // One model more would not have fitted.
  Strings more(ids.begin(), ids.begin() + static_cast<long>(prefix) + 1);
  // Rebuilds the list with the next catalog model added and the chosen one still at the end. It
  // must reach the limit, which shows that the launcher did not stop too early.
  more.push_back(chosen);
  EXPECT_GE(entryLength(more, chosen), 131072u);
  // Here the chosen model is part of the catalog, so the number offered includes it, unlike in the
  // test above.
  EXPECT_EQ(err_, Format("note: offering %d of the catalog's 6000 models to OpenCode; the rest do not fit in "
                               "its configuration variable\n",
                               static_cast<long long>(got.size())));
}

}  // namespace
}  // namespace tavrin::app
