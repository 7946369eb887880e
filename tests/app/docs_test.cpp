/*
 * Checks which documentation address the docs command prints for a topic and when it also opens a
 * browser. The Docs helper calls RunDocs with an openBrowser stub that records addresses in
 * DocsRun::opened, so these cases start no real opener. The final test goes further and calls
 * app::Run, which takes its settings from the process environment. Unknown topics end with status
 * 1, flag errors and -h with status 2.
 */
#include "app/docs.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "app/app.hpp"
#include "support/capture.hpp"
#include "support/fake_tool.hpp"
#include "support/temp_home.hpp"
#include "support/test_env.hpp"

namespace tavrin::app {
namespace {

using testsupport::Capture;
using testsupport::FakeTool;
using testsupport::ScopedEnv;
using testsupport::TempHome;

struct DocsRun {
  int status;
  std::string out, err;
  std::vector<std::string> opened;
};

DocsRun Docs(const std::vector<std::string>& args, const EnvMap& env = {}, bool openerFails = false) {
  DocsRun r;
  testsupport::TestEnv t;
  t.env.vars = env;
  // The stub writes into r by reference, which works because r outlives the RunDocs call below.
  t.env.openBrowser = [&](const std::string& url) -> Result<void> {
    r.opened.push_back(url);
    // The address is recorded before the failure is returned, so a failed attempt shows up in
    // opened as well.
    if (openerFails) return Fail(Error("no browser opener succeeded"));
    return {};
  };
  r.status = RunDocs(t.env, args);
  r.out = t.out();
  r.err = t.err();
  return r;
}

TEST(Docs, PrintsThePageOfEachTopic) {
  const std::string o = "https://docs.tavrinhq.com";
  struct Case {
    std::vector<std::string> args;
    std::string url;
  };
  // The page path is not always the topic name: codex leads to codex-cli, and code to the
  // extension page outside agents. Words after the topic are ignored.
  const Case cases[] = {
      {{}, o + "/docs"},
      {{"pi"}, o + "/docs/agents/pi"},
      {{"opencode"}, o + "/docs/agents/opencode"},
      {{"code"}, o + "/docs/extension"},
      {{"codex"}, o + "/docs/agents/codex-cli"},
      {{"cursor", "ignored"}, o + "/docs/agents/cursor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    DocsRun r = Docs(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.url + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.opened.empty());
  }
}

TEST(Docs, UnknownTopicsAndBadFlagsFail) {
  DocsRun claude = Docs({"claude"});
  EXPECT_EQ(claude.status, 1);
  EXPECT_EQ(claude.out, "");
  EXPECT_EQ(claude.err, "docs failed: recipe not found: claude\n");

  DocsRun upper = Docs({"Pi"});
  EXPECT_EQ(upper.status, 1);

  DocsRun bogus = Docs({"--bogus"});
  EXPECT_EQ(bogus.status, 2);
  EXPECT_TRUE(bogus.err.starts_with("flag provided but not defined: -bogus\n")) << bogus.err;

  DocsRun help = Docs({"-h"});
  EXPECT_EQ(help.status, 2);
  EXPECT_NE(help.err.find("open docs URL in browser"), std::string::npos) << help.err;
}

TEST(Docs, OpensOnlyWhenAskedBeforeTheTopic) {
  DocsRun open = Docs({"--open", "pi"});
  EXPECT_EQ(open.status, 0);
  EXPECT_EQ(open.out, "https://docs.tavrinhq.com/docs/agents/pi\n");
  EXPECT_EQ(open.opened, (std::vector<std::string>{"https://docs.tavrinhq.com/docs/agents/pi"}));

  // Flag parsing stops at the first word that is not a flag, so --open after the topic is just an
  // ignored extra word.
  EXPECT_TRUE(Docs({"pi", "--open"}).opened.empty());
  EXPECT_TRUE(Docs({"-open=false", "pi"}).opened.empty());

  // A failing opener changes neither the status nor stderr, since the printed address is still
  // usable.
  DocsRun failing = Docs({"-open"}, {}, /*openerFails=*/true);
  EXPECT_EQ(failing.status, 0);
  EXPECT_EQ(failing.out, "https://docs.tavrinhq.com/docs\n");
  EXPECT_EQ(failing.err, "");
}

TEST(Docs, OriginComesFromTavrinDocsURL) {
  // Slashes at the end are dropped but the path of the origin stays, so "/site//" becomes "/site"
  // before the page path is added.
  DocsRun r = Docs({"pi"}, {{"TAVRIN_DOCS_URL", "http://127.0.0.1:9/site//"}});
  EXPECT_EQ(r.out, "http://127.0.0.1:9/site/docs/agents/pi\n");

  TempHome home;
  ScopedEnv docsEnv("TAVRIN_DOCS_URL", "https://mirror.example/");
  auto c = Capture([] { return app::Run({"docs", "code"}); });
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.out, "https://mirror.example/docs/extension\n");
}

}  // namespace
}  // namespace tavrin::app
