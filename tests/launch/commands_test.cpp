/*
 * Exercises the launcher's text-only layer: flag parsing, the model ID rules, ID normalisation and
 * the usage output. The tests are mostly tables whose rows go through one function and are
 * compared as whole strings, so the exact wording of messages is part of what they pin down.
 * ParseFlags reports help, an optional error and the parsed flags in one result. No state is
 * shared between tests, and no process is started.
 */
#include "launch/commands.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace tavrin::launch {
namespace {

using Args = std::vector<std::string>;

// One message stands for every rejected flag of this tool, whatever the cause: an unknown name, a
// missing value and a refused model all give this text. The rows compare it in full, so a change
// to the list of role flags must be made here as well.
const std::string kClaudeErr =
    "unsupported role or invalid flag value; only documented --fable, --opus, --sonnet, --haiku and "
    "--subagent model variables are supported; put Claude arguments after --";
const std::string kCopilotErr = "unsupported flag or invalid value; see tavrin copilot --help";
const std::string kOpencodeErr = "unsupported flag or invalid value; see tavrin opencode --help";

// One command line, without the program name, and its expected outcome. Help and errors are
// separate results: a help row leaves wantErr empty, so the request must come back with help set
// and no error.
struct FlagCase {
  std::string tool;
  Args args;
  std::string wantErr;  // "" = success
  bool wantHelp = false;
};

// The rows also fix the order of the checks. Flags are read left to right until a help request or
// the first error, and the rule that --setup stands alone looks at the final values: `--model x
// --setup=0 -setup=T` ends with setup on and a model given, so it is refused, while `--setup=false
// --model x` passes.
TEST(ParseFlagsTest, Outcomes) {
  const FlagCase cases[] = {
      // Help, in every spelling, wins over what follows it.
      {"copilot", {"--help"}, "", true},
      {"copilot", {"-h"}, "", true},
      {"claude", {"--h"}, "", true},
      {"opencode", {"-help=yes"}, "", true},
      {"opencode", {"--model", "x", "--help", "--bogus"}, "", true},
      // Flag errors become the tool's fixed message.
      {"claude", {"-p", "hello"}, kClaudeErr},
      {"claude", {"hello"}, "unexpected arguments; see tavrin claude --help"},
      {"claude", {"--model", "x"}, kClaudeErr},
      {"claude", {"--opus"}, kClaudeErr},
      {"claude", {"---opus", "x"}, kClaudeErr},
      {"claude", {"--=x"}, kClaudeErr},
      {"claude", {"--Opus", "x"}, kClaudeErr},
      {"copilot", {"--model", "free"}, kCopilotErr},
      {"copilot", {"--model", "  Tavrin-Free  "}, kCopilotErr},
      {"copilot", {"--model", ""}, kCopilotErr},
      {"copilot", {"--model=-x"}, kCopilotErr},
      {"copilot", {"--model", "a b"}, kCopilotErr},
      {"copilot", {"--model", "a\tb"}, kCopilotErr},
      {"copilot", {"--model", "--", "x"}, kCopilotErr},
      {"copilot", {"--setup"}, kCopilotErr},
      {"opencode", {"--model", "a/b"}, kOpencodeErr},
      {"opencode", {"--setup=maybe"}, kOpencodeErr},
      {"opencode", {"--setup="}, kOpencodeErr},
      // The first error stops parsing: a later help request is not seen.
      {"copilot", {"--nope", "--help"}, kCopilotErr},
      // Left-over arguments.
      {"copilot", {"foo"}, "unexpected arguments; see tavrin copilot --help"},
      {"copilot", {"--model", "m", "-"}, "unexpected arguments; see tavrin copilot --help"},
      {"copilot", {""}, "unexpected arguments; see tavrin copilot --help"},
      {"opencode", {"--setup", "x"}, "unexpected arguments; see tavrin opencode --help"},
      // --setup alone only.
      {"opencode", {"--setup", "--model", "x"}, "--setup takes no other arguments; see tavrin opencode --help"},
      {"opencode", {"--setup", "--", "x"}, "--setup takes no other arguments; see tavrin opencode --help"},
      {"opencode", {"--setup", "--"}, ""},
      {"opencode", {"--setup=false", "--model", "x"}, ""},
      {"opencode", {"--model", "x", "--setup=0", "-setup=T"}, "--setup takes no other arguments; see tavrin opencode --help"},
      // Unknown tool.
      {"pi", {}, "unsupported tool command"},
      // The split at "--" comes first; what follows is the tool's.
      {"copilot", {"--", "--help"}, ""},
      {"claude", {"--", "-p", "hello", "--", "x"}, ""},
  };
  for (const FlagCase& c : cases) {
    // Each argument gets its own brackets so that blanks and empty arguments stay visible in a
    // failure: the row with one empty argument is traced as `copilot []`, and `--model` with `a b`
    // as `copilot [--model] [a b]`.
    std::string label = c.tool;
    for (const std::string& a : c.args) label += " [" + a + "]";
    SCOPED_TRACE(label);
    ParseResult r = ParseFlags(c.tool, c.args);
    // Compared for error rows too. `--nope --help` must therefore give the error with help still
    // false.
    EXPECT_EQ(r.help, c.wantHelp);
    if (c.wantErr.empty()) {
      // The streamed message is evaluated only when the expectation fails, which is just when the
      // optional holds an error, so it is not dereferenced while empty.
      EXPECT_FALSE(r.error.has_value()) << r.error->message();
    } else {
      // ASSERT leaves the test at once, which protects the dereference below but also skips the
      // remaining rows.
      ASSERT_TRUE(r.error.has_value());
      EXPECT_EQ(r.error->message(), c.wantErr);
    }
  }
}

// Successful parses, looking at the stored values rather than the messages. The same result
// variable is reassigned for each command line, so nothing carries over from one parse to the
// next.
TEST(ParseFlagsTest, ParsedValues) {
  ParseResult r = ParseFlags("claude", {"--opus", "a", "-opus=b", "--sonnet", "-dash-is-fine?"});
  // "-dash..." as the next argument is a value, but a model may not start
  // with a dash: the whole line is refused.
  ASSERT_TRUE(r.error.has_value());

  r = ParseFlags("claude", {"--opus", "a", "-opus=b", "--haiku", "Tavrin-Flash", "--", "-p", "hello"});
  ASSERT_FALSE(r.error.has_value());
  // A repeated role keeps its last value, and one dash works like two: `--opus a` followed by
  // `-opus=b` leaves "b". Values keep their letter case, and roles that were not given have no
  // entry in the map.
  EXPECT_EQ(r.flags.roles, (std::map<std::string, std::string>{{"haiku", "Tavrin-Flash"}, {"opus", "b"}}));
  EXPECT_EQ(r.flags.passthrough, (Args{"-p", "hello"}));
  // The default model is filled in even though this tool rejects a --model flag.
  EXPECT_EQ(r.flags.model, "tavrin-select");

  r = ParseFlags("copilot", {"--model", "tavrin-flash"});
  ASSERT_FALSE(r.error.has_value());
  EXPECT_EQ(r.flags.model, "tavrin-flash");
  // For copilot, modelSet stays false although --model was given; the opencode parse below sets
  // it. Code that reads modelSet cannot use it to tell whether a copilot user chose a model.
  EXPECT_FALSE(r.flags.modelSet);

  r = ParseFlags("opencode", {"-model=M1", "--setup=false"});
  ASSERT_FALSE(r.error.has_value());
  EXPECT_EQ(r.flags.model, "M1");
  EXPECT_TRUE(r.flags.modelSet);
  EXPECT_FALSE(r.flags.setup);

  r = ParseFlags("opencode", {"--setup"});
  ASSERT_FALSE(r.error.has_value());
  EXPECT_TRUE(r.flags.setup);
  EXPECT_TRUE(r.flags.roles.empty());
}

// ValidModel returns an empty optional for an accepted ID and otherwise the specific reason, which
// ParseFlags replaces with its fixed message. When two rules are broken the order matters: "-a/b"
// for OpencodeModel reports the dash, not the slash. The slash rule depends on the kind, as the
// two "org/model" rows show. Unavailable names are matched after trimming and lowering, so "FREE"
// is caught.
TEST(ValidModelTest, Reasons) {
  struct Case {
    std::string id;
    ModelFlag kind;
    std::string reason;  // "" = accepted
  };
  const Case cases[] = {
      {"tavrin-flash", ModelFlag::Plain, ""},
      {"Tavrin-Flash", ModelFlag::Plain, ""},
      {"org/model", ModelFlag::Plain, ""},
      {"FREE", ModelFlag::Plain, "that model is not available"},
      {"\u00a0tavrin-free\u2003", ModelFlag::Plain, "that model is not available"},
      {"", ModelFlag::Plain, "model ID must not be empty"},
      {"-x", ModelFlag::Plain, "model ID must not start with a dash"},
      {"a\nb", ModelFlag::Plain, "model ID must not contain whitespace"},
      {"a\rb", ModelFlag::Plain, "model ID must not contain whitespace"},
      // Only blank, tab, CR and LF count here; other spaces are kept.
      {"a\u00a0b", ModelFlag::Plain, ""},
      {"org/model", ModelFlag::OpencodeModel, "model ID must not contain / (the provider composes tavrin/<id>)"},
      {"-a/b", ModelFlag::OpencodeModel, "model ID must not start with a dash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto err = ValidModel(c.id, c.kind);
    if (c.reason.empty()) {
      EXPECT_FALSE(err.has_value()) << err->message();
    } else {
      ASSERT_TRUE(err.has_value());
      EXPECT_EQ(err->message(), c.reason);
    }
  }
}

// Both steps go beyond ASCII: U+2003 and U+00A0 are trimmed from the ends, and U+00C9 is lowered
// to U+00E9.
TEST(NormalizeModelIDTest, TrimsAndLowers) {
  EXPECT_EQ(NormalizeModelID("  Tavrin-FLASH\t"), "tavrin-flash");
  EXPECT_EQ(NormalizeModelID("\u2003\u00c9cole\u00a0"), "\u00e9cole");
}

TEST(PrintToolUsageTest, Texts) {
  // The closing line is the same for all three tools, so it is kept once and appended to each
  // expected text. The comparison covers the complete output, including the final newline.
  const std::string removeLine = "--remove undoes persistent configuration, if any; it takes no other arguments.\n";
  const std::pair<std::string, std::string> cases[] = {
      {"claude",
       "Usage: tavrin claude [--fable ID] [--opus ID] [--sonnet ID] [--haiku ID] [--subagent ID] [-- <claude args>]\n"
       "Launch Claude Code with child-only gateway authentication. Only specified roles are overridden.\n"},
      {"copilot",
       "Usage: tavrin copilot [--model ID] [-- <copilot args>]\n"
       "Launch Copilot CLI with child-only gateway authentication. Default model: tavrin-select.\n"},
      {"opencode",
       "Usage: tavrin opencode [--model ID] [--setup | --remove] [-- <opencode args>]\n"
       "Launch OpenCode with a child-only tavrin provider (default model tavrin-select). --setup writes the "
       "tavrin provider block into the OpenCode global config; it takes no other arguments.\n"},
  };
  for (const auto& [tool, text] : cases) {
    std::ostringstream out;
    PrintToolUsage(tool, out);
    EXPECT_EQ(out.str(), text + removeLine);
  }
}

}  // namespace
}  // namespace tavrin::launch
