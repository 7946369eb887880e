/*
 * Runs the command dispatcher in-process and checks how it routes the first argument: to usage, to
 * the version, to a redirect for dropped commands or to an unknown-command error. Dispatch builds
 * a fresh TestEnv for each call, hands the arguments to Run and returns the status with both
 * output streams as an Outcome. Text the user asked for is expected on stdout with status 0,
 * refusals on stderr with status 2. The last test also calls RedirectRemoved and DocsOrigin
 * directly, without the dispatcher.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "app/app.hpp"
#include "app/removed.hpp"
#include "support/test_env.hpp"

#include "support/temp_home.hpp"

namespace tavrin::app {
namespace {

struct Outcome {
  int status;
  std::string out, err;
};

// Runs the dispatcher in a test environment with `vars`.
Outcome Dispatch(const std::vector<std::string>& args, const EnvMap& vars = {}) {
  testsupport::TestEnv t;
  t.vars() = vars;
  int status = Run(t.env, args);
  return {status, t.out(), t.err()};
}

// The tests pin the start and the end of the usage text, so the command list in between can change
// without breaking them.
const char* const kUsageHead =
    "tavrin 0.1.4\n\nUsage:\n  tavrin login [--key KEY | --key-file PATH | --key-stdin] [--replace]\n";
const char* const kUsageTail =
    "Environment:\n"
    "  TAVRIN_BASE_URL    Gateway base URL (default https://api.tavrinhq.com/v1)\n"
    "  TAVRINHQ_API_KEY   Override stored API key\n"
    "  TAVRIN_DOCS_URL    Docs site origin (default https://docs.tavrinhq.com)\n"
    "\n"
    "--replace is needed with a stored device session when not on a terminal, because\n"
    "the session cannot be confirmed for replacement there.\n";

TEST(Dispatch, NoArgumentsPrintsUsageToStderr) {
  Outcome o = Dispatch({});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(o.err.starts_with(kUsageHead)) << o.err;
  EXPECT_TRUE(o.err.ends_with(kUsageTail)) << o.err;
}

TEST(Dispatch, HelpWordsPrintUsageToStdoutWithBuiltInDefaults) {
  // Both variables are set so that a help text filled in from the environment would differ:
  // kUsageTail holds the built-in addresses and must still match.
  const EnvMap vars = {{"TAVRIN_BASE_URL", "http://elsewhere.example/v1"}, {"TAVRIN_DOCS_URL", "http://docs.example"}};
  for (const char* word : {"help", "-h", "--help"}) {
    SCOPED_TRACE(word);
    Outcome o = Dispatch({word, "ignored"}, vars);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(o.out.starts_with(kUsageHead));
    EXPECT_TRUE(o.out.ends_with(kUsageTail));
    EXPECT_EQ(Dispatch({}).err, o.out);
  }
}

TEST(Dispatch, VersionIgnoresTheRest) {
  Outcome o = Dispatch({"version", "extra", "--json"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "tavrin 0.1.4\n");
}

TEST(Dispatch, UnknownCommandsAreExactAndCaseSensitive) {
  // Near misses of working words: "--version" fails although "version" works, and "HELP" and
  // "Login" test the case.
  for (const char* word : {"-help", "HELP", "--version", "Login", "zed", "aider", "windsurf", "tab\tbed"}) {
    SCOPED_TRACE(word);
    Outcome o = Dispatch({word});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    ASSERT_TRUE(o.err.starts_with("unknown command: \"")) << o.err;
    EXPECT_NE(o.err.find(kUsageHead), std::string::npos);
  }
  // The raw tab must come out as a backslash and a t inside the quotes, and the usage follows
  // after one blank line.
  EXPECT_TRUE(Dispatch({"tab\tbed"}).err.starts_with("unknown command: \"tab\\tbed\"\n\ntavrin 0.1.4\n"));
}

TEST(Dispatch, RemovedCommandsRedirectOnTheErrorStream) {
  Outcome o = Dispatch({"cursor", "--anything"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err,
            "cursor is not supported by the CLI any more; see https://docs.tavrinhq.com/docs/agents/cursor\n");

  // A null docs leaves TAVRIN_DOCS_URL unset, and an empty one gives the same default origin.
  // Trailing slashes are dropped: both go in the codex row, and a lone slash leaves an empty
  // origin, so the message shows a bare path.
  struct {
    const char* word;
    const char* docs;
    const char* want;
  } cases[] = {
      {"codex", "https://docs.example//", "codex is not supported by the CLI any more; see https://docs.example/docs/agents/codex-cli\n"},
      {"code", "/", "code is not supported by the CLI any more; see /docs/extension\n"},
      {"jetbrains", nullptr, "jetbrains is not supported by the CLI any more; see https://docs.tavrinhq.com/docs/agents/jetbrains\n"},
      {"cline", "", "cline is not supported by the CLI any more; see https://docs.tavrinhq.com/docs/agents/cline\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.word);
    EnvMap vars;
    if (c.docs) vars["TAVRIN_DOCS_URL"] = c.docs;
    Outcome r = Dispatch({c.word}, vars);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.want);
  }
}

TEST(Dispatch, RedirectReadsTheCommandEnvironment) {
  Outcome o = Dispatch({"code"}, {{"TAVRIN_DOCS_URL", "https://proc.example"}});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "code is not supported by the CLI any more; see https://proc.example/docs/extension\n");
  std::ostringstream warnings;
  // A word that was not removed gives false and writes nothing.
  EXPECT_FALSE(RedirectRemoved("zed-not", {}, warnings));
  EXPECT_EQ(warnings.str(), "");
  EnvMap override{{"TAVRIN_DOCS_URL", "https://override.example"}};
  EXPECT_EQ(DocsOrigin(override), "https://override.example");
  EnvMap empty;
  EXPECT_EQ(DocsOrigin(empty), "https://docs.tavrinhq.com");
}

}  // namespace
}  // namespace tavrin::app
