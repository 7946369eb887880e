/*
 * Turns the words after the tool name into launcher settings and holds the rules for model IDs.
 * ParseFlags cuts the arguments at the first "--", registers only the flags of the given tool and
 * parses the front part; the flag callbacks put each value through ValidModel before storing it.
 * The result carries flags, a help request or an error, so a caller has to look at the last two
 * before using the flags.
 */
#include "launch/commands.hpp"

#include <sstream>

#include "base/flags.hpp"
#include "base/format.hpp"
#include "base/text.hpp"

namespace tavrin::launch {

// ParseFlags makes one flag per row and ClaudeVars looks up the same rows to set the variables. A
// new role also needs its variable in kClaudeStripEnv, or a value from the user's shell would
// reach Claude when the flag is not given.
const RoleEnvVar kRoleEnvVars[5] = {
    {"fable", "ANTHROPIC_DEFAULT_FABLE_MODEL"},   {"opus", "ANTHROPIC_DEFAULT_OPUS_MODEL"},
    {"sonnet", "ANTHROPIC_DEFAULT_SONNET_MODEL"}, {"haiku", "ANTHROPIC_DEFAULT_HAIKU_MODEL"},
    {"subagent", "CLAUDE_CODE_SUBAGENT_MODEL"},
};

ParseResult ParseFlags(std::string_view tool, const std::vector<std::string>& args) {
  ParseResult out;
  if (tool != "claude" && tool != "copilot" && tool != "opencode") {
    out.error = Error("unsupported tool command");
    return out;
  }

  std::vector<std::string> front;
  bool split = false;
  // The cut is made before flags are interpreted, and only the first "--" is consumed: "--opus a
  // -- x -- y" leaves "--opus a" in front and passes on "x -- y".
  for (const std::string& a : args) {
    if (split) {
      out.flags.passthrough.push_back(a);
    } else if (a == "--") {
      split = true;
    } else {
      front.push_back(a);
    }
  }

  // The flag set's own messages and usage are not shown: every refusal
  // becomes the tool's fixed line below.
  std::ostringstream quiet;
  flags::FlagSet set(std::string{tool});
  set.SetOutput(&quiet);
  set.SetUsage([](const flags::FlagSet&) {});
  // The callbacks write through this reference while Parse runs, so `out` has to stay in place
  // until then.
  CommandFlags& f = out.flags;
  // A model flag: a role of Claude's when `role` is given, else --model.
  auto model = [&f](ModelFlag kind, std::string role) -> flags::ValueFunc {
    return [&f, kind, role = std::move(role)](std::string_view value) -> Result<void> {
      if (auto bad = ValidModel(value, kind)) return Fail(*bad);
      if (!role.empty()) {
        f.roles[role] = std::string(value);
      } else {
        f.model = std::string(value);
        // Stays false for copilot's --model, which is registered as Plain.
        f.modelSet = kind == ModelFlag::OpencodeModel;
      }
      return {};
    };
  };
  if (tool == "claude") {
    for (const RoleEnvVar& r : kRoleEnvVars) set.Func(r.role, "", model(ModelFlag::Plain, std::string(r.role)));
  } else if (tool == "copilot") {
    set.Func("model", "", model(ModelFlag::Plain, ""));
  } else {
    set.Func("model", "", model(ModelFlag::OpencodeModel, ""));
    set.BoolVar(&f.setup, "setup", false, "");
  }

  if (auto parsed = set.Parse(front); !parsed) {
    // Help arrives as a parse error too, so it is told apart before the usage messages are chosen.
    if (parsed.error().is(flags::ErrHelp)) {
      out.help = true;
    } else if (tool == "claude") {
      out.error = Error(
          "unsupported role or invalid flag value; only documented --fable, --opus, --sonnet, --haiku "
          "and --subagent model variables are supported; put Claude arguments after --");
    } else {
      out.error = Errorf("unsupported flag or invalid value; see tavrin %s --help", tool);
    }
    return out;
  }
  if (set.NArg() > 0) {
    out.error = Errorf("unexpected arguments; see tavrin %s --help", tool);
    return out;
  }
  // The model field starts with a default, so only modelSet can tell an explicit "--model
  // tavrin-select" from no flag. A bare trailing "--" leaves passthrough empty and is accepted
  // with --setup.
  if (tool == "opencode" && f.setup && (f.modelSet || !f.passthrough.empty())) {
    out.error = Error("--setup takes no other arguments; see tavrin opencode --help");
  }
  return out;
}

std::optional<Error> ValidModel(std::string_view id, ModelFlag kind) {
  // The normalised form serves only this comparison, so "Tavrin-Free" is refused as well; the
  // checks below look at the ID as typed.
  const std::string norm = NormalizeModelID(id);
  if (norm == "tavrin-free" || norm == "free") return Error("that model is not available");
  if (id.empty()) return Error("model ID must not be empty");
  // Reading the first character relies on the empty check before it.
  if (id[0] == '-') return Error("model ID must not start with a dash");
  if (id.find_first_of(" \t\r\n") != std::string_view::npos)
    return Error("model ID must not contain whitespace");
  if (kind == ModelFlag::OpencodeModel && id.find('/') != std::string_view::npos)
    return Error("model ID must not contain / (the provider composes tavrin/<id>)");
  return std::nullopt;
}

std::string NormalizeModelID(std::string_view id) { return text::ToLower(text::TrimSpace(id)); }

void PrintToolUsage(std::string_view tool, std::ostream& out) {
  std::string_view usage;
  if (tool == "claude") {
    usage =
        "Usage: tavrin claude [--fable ID] [--opus ID] [--sonnet ID] [--haiku ID] [--subagent ID] [-- <claude "
        "args>]\nLaunch Claude Code with child-only gateway authentication. Only specified roles are "
        "overridden.";
  } else if (tool == "copilot") {
    usage =
        "Usage: tavrin copilot [--model ID] [-- <copilot args>]\nLaunch Copilot CLI with child-only gateway "
        "authentication. Default model: tavrin-select.";
  } else if (tool == "opencode") {
    usage =
        "Usage: tavrin opencode [--model ID] [--setup | --remove] [-- <opencode args>]\nLaunch OpenCode with a "
        "child-only tavrin provider (default model tavrin-select). --setup writes the tavrin provider block "
        "into the OpenCode global config; it takes no other arguments.";
  }
  out << usage << '\n' << "--remove undoes persistent configuration, if any; it takes no other arguments.\n";
}

}  // namespace tavrin::launch
