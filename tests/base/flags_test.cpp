/*
 * Pins down the command-line flag parser: its grammar, its exact messages and its usage listing. A
 * test registers flags on a FlagSet, which hands back pointers to the values or takes callbacks,
 * then calls Parse and reads the values, the leftover arguments and the captured output. Parse
 * stops at the first positional argument or the first failure, and whatever was handled before
 * that point stays in effect. Output is compared byte for byte, so a change of wording or
 * indentation in the parser has to be matched here.
 */
#include "base/flags.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tavrin::flags {
namespace {

using Args = std::vector<std::string>;

// Defaults appear only when they are not the zero value: tavrin-select is shown, while false and 0
// are not. The one-letter boolean has no value name and fits on one line with its text; -n carries
// "int" and takes two.
const char kStatusUsage[] =
    "Usage of status:\n"
    "  -json\n"
    "    \tprint one JSON object instead of the text lines\n"
    "  -model string\n"
    "    \tgateway model ID (default tavrin-select)\n"
    "  -n int\n"
    "    \thow many\n"
    "  -v\tverbose\n";

// A set shaped like the commands' sets: booleans, a string with a default,
// an int, and a one-letter flag.
struct StatusSet {
  // Must stay the first member: the pointers below are initialised in declaration order by
  // registering flags on it.
  FlagSet fs{"status"};
  std::ostringstream out;
  bool* json = fs.Bool("json", false, "print one JSON object instead of the text lines");
  std::string* model = fs.String("model", "tavrin-select", "gateway model ID");
  std::int64_t* n = fs.Int("n", 0, "how many");
  bool* v = fs.Bool("v", false, "verbose");
  StatusSet() { fs.SetOutput(&out); }
};

TEST(Flags, GrammarOfFlagsValuesAndTheEndOfFlags) {
  struct Case {
    Args args;
    bool json;
    std::string model;
    std::int64_t n;
    Args rest;
  };
  // One value per flag, split at the first "=", so "--model=a=b" gives "a=b". Integers follow
  // their prefix: "-0x10" is -16 and "010" is octal 8. A lone "-" and an empty string are
  // positionals and end the flags. "--" ends them too but is dropped, and only once: "-json -- --
  // x" leaves "--" and "x".
  const std::vector<Case> cases = {
      {{}, false, "tavrin-select", 0, {}},
      {{"-json"}, true, "tavrin-select", 0, {}},
      {{"--json"}, true, "tavrin-select", 0, {}},
      {{"--json=false"}, false, "tavrin-select", 0, {}},
      {{"-json", "x", "-v"}, true, "tavrin-select", 0, {"x", "-v"}},
      {{"-model", "m1"}, false, "m1", 0, {}},
      {{"--model=m2"}, false, "m2", 0, {}},
      {{"--model=a=b"}, false, "a=b", 0, {}},
      {{"--model="}, false, "", 0, {}},
      {{"-model", "-json"}, false, "-json", 0, {}},  // a value may begin with "-"
      {{"-model", "a", "--model", "b"}, false, "b", 0, {}},  // last one wins
      {{"-n", "12"}, false, "tavrin-select", 12, {}},
      {{"-n=-0x10"}, false, "tavrin-select", -16, {}},
      {{"-n", "010"}, false, "tavrin-select", 8, {}},
      {{"-", "-json"}, false, "tavrin-select", 0, {"-", "-json"}},
      {{"--", "-json"}, false, "tavrin-select", 0, {"-json"}},
      {{"-json", "--", "--", "x"}, true, "tavrin-select", 0, {"--", "x"}},
      {{"", "-json"}, false, "tavrin-select", 0, {"", "-json"}},
      {{"pi", "-h"}, false, "tavrin-select", 0, {"pi", "-h"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // A new set for each case, because values and the record of given flags stay in the set after
    // Parse.
    StatusSet s;
    auto r = s.fs.Parse(c.args);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*s.json, c.json);
    EXPECT_EQ(*s.model, c.model);
    EXPECT_EQ(*s.n, c.n);
    EXPECT_EQ(s.fs.Args(), c.rest);
    EXPECT_EQ(s.out.str(), "");
    EXPECT_TRUE(s.fs.Parsed());
  }
}

TEST(Flags, BooleanValues) {
  const std::vector<std::pair<std::string, bool>> good = {
      {"1", true},     {"t", true},      {"T", true},     {"true", true},
      {"TRUE", true},  {"True", true},   {"0", false},    {"f", false},
      {"F", false},    {"false", false}, {"FALSE", false}, {"False", false},
  };
  for (const auto& [text, want] : good) {
    SCOPED_TRACE(text);
    // The value is first turned to the opposite of the expected one, so a Parse that succeeded
    // without storing anything would be noticed.
    StatusSet s;
    *s.json = !want;
    ASSERT_TRUE(s.fs.Parse({"-json=" + text}));
    EXPECT_EQ(*s.json, want);
  }
  // Only the listed spellings count: mixed case such as "tRuE", a leading space and an empty value
  // are refused.
  for (const std::string text : {"yes", "", "tRuE", "2", " true"}) {
    SCOPED_TRACE(text);
    StatusSet s;
    EXPECT_FALSE(s.fs.Parse({"-json=" + text}));
  }
}

TEST(Flags, FailuresPrintTheMessageThenTheUsage) {
  // Messages name the flag with one dash however it was typed, so "--nope=1" is reported as -nope,
  // but a syntax error quotes the argument as given. Twenty nines do not fit in 64 bits and are
  // told apart from text that is no number. An empty value is an error for a boolean, though a
  // string flag accepts it.
  const std::vector<std::pair<Args, std::string>> cases = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-model"}, "flag needs an argument: -model"},
      {{"-json=maybe"}, "invalid boolean value \"maybe\" for -json: parse error"},
      {{"-json="}, "invalid boolean value \"\" for -json: parse error"},
      {{"-n", "abc"}, "invalid value \"abc\" for flag -n: parse error"},
      {{"-n", "99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -n: value out of range"},
      {{"-n=0x"}, "invalid value \"0x\" for flag -n: parse error"},
      {{"---json"}, "bad flag syntax: ---json"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    StatusSet s;
    auto r = s.fs.Parse(args);
    ASSERT_FALSE(r);
    // Callers tell a request for help from a real mistake by this identity, since both come back
    // as failures.
    EXPECT_FALSE(r.error().is(ErrHelp));
    EXPECT_EQ(r.error().message(), message);
    EXPECT_EQ(s.out.str(), message + "\n" + kStatusUsage);
  }
}

TEST(Flags, HelpRequestsPrintOnlyTheUsage) {
  // The set defines neither -h nor -help. The request is recognised with a value attached and
  // after other flags.
  for (const Args& args : std::vector<Args>{{"-h"}, {"-help"}, {"--help"}, {"--h"},
                                            {"-help=1"}, {"-json", "-h", "x"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    StatusSet s;
    auto r = s.fs.Parse(args);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ErrHelp));
    EXPECT_EQ(r.error().message(), "flag: help requested");
    EXPECT_EQ(s.out.str(), kStatusUsage);
  }
}

TEST(Flags, AFlagNamedHelpIsAnOrdinaryFlag) {
  FlagSet fs("x");
  std::ostringstream out;
  fs.SetOutput(&out);
  bool* help = fs.Bool("help", false, "show help");
  // Defining the name turns off the built-in help: Parse succeeds and prints nothing.
  ASSERT_TRUE(fs.Parse({"--help"}));
  EXPECT_TRUE(*help);
  EXPECT_EQ(out.str(), "");
}

TEST(Flags, FlagsBeforeAFailureKeepTheirValuesAndAreRecorded) {
  StatusSet s;
  // Parsing stops at -nope, so -json and -model have taken effect while -v is never reached.
  ASSERT_FALSE(s.fs.Parse({"-json", "-model", "m", "-nope", "-v"}));
  EXPECT_TRUE(*s.json);
  EXPECT_EQ(*s.model, "m");
  EXPECT_FALSE(*s.v);
  EXPECT_TRUE(s.fs.IsSet("json"));
  EXPECT_TRUE(s.fs.IsSet("model"));
  EXPECT_FALSE(s.fs.IsSet("v"));
  EXPECT_FALSE(s.fs.IsSet("nope"));
}

TEST(Flags, IsSetEvenWhenGivenTheDefault) {
  StatusSet s;
  ASSERT_TRUE(s.fs.Parse({"--json=false", "--model=tavrin-select"}));
  EXPECT_TRUE(s.fs.IsSet("json"));
  EXPECT_TRUE(s.fs.IsSet("model"));
  EXPECT_FALSE(s.fs.IsSet("n"));
  // Counts the flags that were given, not those that differ from their defaults, hence 2 although
  // no value changed.
  EXPECT_EQ(s.fs.NFlag(), 2u);
}

TEST(Flags, CustomUsageReplacesTheListing) {
  StatusSet s;
  int calls = 0;
  // The callback writes through the set's own Output(), so its text follows the error message in
  // the same stream.
  s.fs.SetUsage([&](const FlagSet& fs) {
    ++calls;
    fs.Output() << "Usage: tavrin status [--json]\n";
  });
  ASSERT_FALSE(s.fs.Parse({"-bogus"}));
  EXPECT_EQ(s.out.str(),
            "flag provided but not defined: -bogus\nUsage: tavrin status [--json]\n");
  ASSERT_FALSE(s.fs.Parse({"--help"}));
  // Once for the failure and once for the help request.
  EXPECT_EQ(calls, 2);
}

TEST(Flags, FuncFlagsSeeEveryOccurrenceAndTheirFailureIsAnInvalidValue) {
  FlagSet fs("claude");
  std::ostringstream out;
  fs.SetOutput(&out);
  std::vector<std::string> seen;
  fs.Func("sonnet", "gateway model ID for the documented sonnet role",
          [&](std::string_view v) -> Result<void> {
            // The callback's error text becomes the tail of the "invalid value" message.
            if (v == "free") return Fail(Error("that model is not available"));
            seen.emplace_back(v);
            return {};
          });
  std::vector<std::string> switches;
  fs.BoolFunc("setup", "write the provider", [&](std::string_view v) -> Result<void> {
    switches.emplace_back(v);
    return {};
  });
  ASSERT_TRUE(fs.Parse({"--sonnet", "a", "-sonnet=b", "--setup", "--setup=0", "rest"}));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  // A bare switch hands the callback "true"; a written value arrives as typed, so "0" is not
  // turned into "false".
  EXPECT_EQ(switches, (std::vector<std::string>{"true", "0"}));
  EXPECT_EQ(fs.Args(), (Args{"rest"}));

  auto r = fs.Parse({"--sonnet", "free"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "invalid value \"free\" for flag -sonnet: that model is not available");
  // The listing is sorted by name: setup comes before sonnet although it was registered later.
  EXPECT_EQ(out.str(),
            "invalid value \"free\" for flag -sonnet: that model is not available\n"
            "Usage of claude:\n"
            "  -setup\n    \twrite the provider\n"
            "  -sonnet value\n    \tgateway model ID for the documented sonnet role\n");
}

TEST(Flags, ListingDetails) {
  FlagSet fs("login");
  std::ostringstream out;
  fs.SetOutput(&out);
  // The word in backquotes replaces the type name in the listing and loses its quotes in the
  // description.
  fs.String("key-file", "", "`path` to file containing the API key");
  // Each further line of a description gets the same indentation, and the default follows the last
  // one.
  fs.Bool("replace", true, "replace a stored session\nwithout asking");
  fs.Int("retries", 3, "retries");
  fs.Usage();
  EXPECT_EQ(out.str(),
            "Usage of login:\n"
            "  -key-file path\n    \tpath to file containing the API key\n"
            "  -replace\n    \treplace a stored session\n    \twithout asking (default true)\n"
            "  -retries int\n    \tretries (default 3)\n");

  FlagSet unnamed("");
  std::ostringstream out2;
  unnamed.SetOutput(&out2);
  unnamed.Usage();
  EXPECT_EQ(out2.str(), "Usage:\n");
}

TEST(Flags, AnEmptySetRefusesEveryFlagButKeepsPositionals) {
  FlagSet fs("configure");
  std::ostringstream out;
  fs.SetOutput(&out);
  ASSERT_TRUE(fs.Parse({"pi", "--x"}));
  EXPECT_EQ(fs.Arg(0), "pi");
  // An index past the end yields an empty string rather than a failure.
  EXPECT_EQ(fs.Arg(5), "");
  // The same "--x" that was a positional after "pi" is refused when it comes first.
  auto r = fs.Parse({"--x", "pi"});
  ASSERT_FALSE(r);
  EXPECT_EQ(out.str(), "flag provided but not defined: -x\nUsage of configure:\n");
}

}  // namespace
}  // namespace tavrin::flags
