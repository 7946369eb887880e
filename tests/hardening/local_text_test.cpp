// Text the user's own environment, flags or files bring in reaches the
// terminal cleaned as server text is: the built executable with escape
// sequences, bidirectional controls and bell characters in that text.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "hardening/harness.hpp"
#include "support/fake_gateway.hpp"

namespace tavrin::hardening {
namespace {

using testsupport::FakeGateway;
using testsupport::Reply;

// Cleaning drops the control characters and keeps the printable rest of a sequence: "cur", ESC,
// "[2Jsor" is expected as cur[2Jsor, not as cursor.
TEST(LocalText, ReachesTheTerminalCleaned) {
  Sandbox box;
  FakeGateway gw;
  gw.On("GET", "/v1/models", Reply::Json(200, R"({"data":[]})"));
  // The masked form keeps the last two characters, here ESC and "[", and cleaning then leaves only
  // "[". Cleaning before masking would give "x[" as the tail, so the first row also fixes the
  // order of the two steps.
  const std::string key = "tvk_live_abcdefghijklmnop\x1b]2;x\a\x1b[";
  // The address ends in a slash followed by U+202E, so the slash is last only once that character
  // is gone. The expected addresses have a single slash before "docs".
  const std::string dirtyDocs = "https://docs.example\x1b]2;x\a/\xe2\x80\xae";
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    // Looked up as a substring, so other lines may surround it; an empty value asks for nothing.
    std::string wantOut;  // a line the output must hold
    std::string wantErr;  // a line stderr must hold
  } cases[] = {
      {{"status"}, {{"TAVRINHQ_API_KEY", key}}, "api_key: tvk_\xe2\x80\xa6[\n", ""},
      {{"docs", "cur\x1b[2Jsor"}, {}, "", "docs failed: recipe not found: cur[2Jsor\n"},
      {{"configure", "x\x1b[31m\a"}, {{"TAVRINHQ_API_KEY", NewLiveKey()}}, "",
       "configure failed: recipe not found: x[31m\n"},
      {{"docs"}, {{"TAVRIN_DOCS_URL", dirtyDocs}}, "https://docs.example]2;x/docs\n", ""},
      {{"cursor"}, {{"TAVRIN_DOCS_URL", dirtyDocs}}, "",
       "cursor is not supported by the CLI any more; see https://docs.example]2;x/docs/agents/cursor\n"},
      {{"login", "--\x1b[31mx"}, {}, "", "flag provided but not defined: -[31mx\n"},
      {{"status", "-\x1b"}, {}, "", ""},
      {{"login", "--key-file", "/nonexistent\x1b[31m"}, {}, "",
       "login failed: read key file: stat /nonexistent[31m: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::map<std::string, std::string> env = c.env;
    // Set after the case's own variables are copied, so the fake gateway is used whatever a case
    // brings.
    env["TAVRIN_BASE_URL"] = gw.baseURL() + "/v1";
    RunSpec spec;
    spec.args = c.args;
    spec.env = box.Env(env);
    RunResult r = RunTavrin(spec);
    EXPECT_FALSE(r.timedOut);
    // The usage listings hold tabs of their own; what was put in must not
    // come through.
    for (std::string_view bad : {"\x1b", "\a", "\xe2\x80\xae"}) {
      // The whole sequence has to be searched for: the ellipsis in a masked key (E2 80 A6) shares
      // its first two bytes with U+202E (E2 80 AE).
      EXPECT_EQ(r.out.find(bad), std::string::npos) << r.out;
      EXPECT_EQ(r.err.find(bad), std::string::npos) << r.err;
    }
    EXPECT_NE(r.out.find(c.wantOut), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.wantErr), std::string::npos) << r.err;
  }
}

// Here the dirty text is the name of a real folder. The files must be written under the true name
// while the messages show the cleaned one.
TEST(LocalText, PathsUnderADirtyHomeAreShownCleaned) {
  Sandbox box;
  FakeGateway gw;
  gw.On("GET", "/v1/models", Reply::Json(200, R"({"data":[{"id":"tavrin-select"},{"id":"m1"}]})"));
  const std::filesystem::path home = box.home() / "h\x1b]2;x\a\xe2\x80\xae";
  std::filesystem::create_directories(home);
  // What is left of the folder name once ESC, BEL and U+202E are dropped; no such folder is
  // created.
  const std::string shown = (box.home() / "h]2;x").string();
  // Pi's files are expected under HOME and OpenCode's under the .config folder, so both variables
  // have to point into the dirty folder.
  const std::map<std::string, std::string> env = {{"HOME", home.string()},
                                                  {"XDG_CONFIG_HOME", (home / ".config").string()},
                                                  {"TAVRIN_BASE_URL", gw.baseURL() + "/v1"},
                                                  {"TAVRINHQ_API_KEY", NewLiveKey()}};
  // The steps share one home and their order matters: each removal is expected to report entries
  // that the step before it wrote.
  struct Step {
    std::vector<std::string> args;
    std::string want;  // a line of stdout
  } steps[] = {
      {{"configure", "pi"}, ""},
      {{"configure", "--remove", "pi"}, "removed tavrin entries from " + shown + "/.pi/agent/models.json\n"},
      {{"opencode", "--setup"}, "wrote tavrin provider into " + shown + "/.config/opencode/opencode.json\n"},
      {{"opencode", "--remove"}, "removed tavrin entries from " + shown + "/.config/opencode/opencode.json\n"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::PrintToString(step.args));
    RunSpec spec;
    spec.args = step.args;
    spec.env = box.Env(env);
    RunResult r = RunTavrin(spec);
    // A cleaned path used for file access would miss the real folder, so success is checked as
    // well as the text.
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(step.want), std::string::npos) << r.out;
    for (std::string_view bad : {"\x1b", "\a", "\xe2\x80\xae"}) {
      EXPECT_EQ(r.out.find(bad), std::string::npos) << r.out;
      EXPECT_EQ(r.err.find(bad), std::string::npos) << r.err;
    }
  }
}

}  // namespace
}  // namespace tavrin::hardening
