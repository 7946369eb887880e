#include "launch/commands.hpp"

#include "base/flags.hpp"
#include "base/format.hpp"
#include "base/text.hpp"

namespace tavrin::launch {

const roleEnvVar roleEnvVars[5] = {
    {"fable", "ANTHROPIC_DEFAULT_FABLE_MODEL"},   {"opus", "ANTHROPIC_DEFAULT_OPUS_MODEL"},
    {"sonnet", "ANTHROPIC_DEFAULT_SONNET_MODEL"}, {"haiku", "ANTHROPIC_DEFAULT_HAIKU_MODEL"},
    {"subagent", "CLAUDE_CODE_SUBAGENT_MODEL"},
};

namespace {

enum class FlagKind { ClaudeRole, CopilotModel, OpencodeModel, Setup };

struct flagDef {
  std::string_view name;
  FlagKind kind;
};

// The flags each tool defines; an empty list for an unknown tool.
std::vector<flagDef> flagsOf(std::string_view tool) {
  if (tool == "claude") {
    std::vector<flagDef> defs;
    for (const roleEnvVar& r : roleEnvVars) defs.push_back({r.role, FlagKind::ClaudeRole});
    return defs;
  }
  if (tool == "copilot") return {{"model", FlagKind::CopilotModel}};
  if (tool == "opencode") return {{"model", FlagKind::OpencodeModel}, {"setup", FlagKind::Setup}};
  return {};
}

// Why parsing stopped early.
enum class Stop { None, Help, Error };

// Applies one flag occurrence; false when its value is refused.
bool apply(const flagDef& def, const std::string& value, commandFlags& f) {
  switch (def.kind) {
    case FlagKind::ClaudeRole:
      if (validModel(value)) return false;
      f.roles[std::string(def.name)] = value;
      return true;
    case FlagKind::CopilotModel:
      if (validModel(value)) return false;
      f.model = value;
      return true;
    case FlagKind::OpencodeModel:
      if (validModel(value, ModelFlag::OpencodeModel)) return false;
      f.model = value;
      f.modelSet = true;
      return true;
    case FlagKind::Setup: {
      auto b = flags::ParseBool(value);
      if (!b) return false;
      f.setup = *b;
      return true;
    }
  }
  return false;
}

// Parses flags from the front of `args` (which holds no "--"); returns why it
// stopped and leaves `next` at the first argument not consumed.
Stop parseFront(const std::vector<flagDef>& defs, const std::vector<std::string>& args,
                std::size_t& next, commandFlags& f) {
  while (next < args.size()) {
    const std::string& arg = args[next];
    if (arg.size() < 2 || arg[0] != '-') return Stop::None;
    std::size_t dashes = arg[1] == '-' ? 2 : 1;
    std::string_view body = std::string_view(arg).substr(dashes);
    if (body.empty() || body[0] == '-' || body[0] == '=') return Stop::Error;
    ++next;

    std::string_view name = body;
    std::optional<std::string> value;
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = std::string(body.substr(eq + 1));
    }
    const flagDef* def = nullptr;
    for (const flagDef& d : defs)
      if (d.name == name) def = &d;
    if (def == nullptr) return (name == "h" || name == "help") ? Stop::Help : Stop::Error;

    if (def->kind == FlagKind::Setup) {
      if (!apply(*def, value.value_or("true"), f)) return Stop::Error;
      continue;
    }
    if (!value) {
      // A value-taking flag takes the next argument, dash or not.
      if (next >= args.size()) return Stop::Error;
      value = args[next++];
    }
    if (!apply(*def, *value, f)) return Stop::Error;
  }
  return Stop::None;
}

}  // namespace

parseResult parseFlags(std::string_view tool, const std::vector<std::string>& args) {
  parseResult out;
  const std::vector<flagDef> defs = flagsOf(tool);
  if (defs.empty()) {
    out.error = Error("unsupported tool command");
    return out;
  }

  std::vector<std::string> front;
  bool split = false;
  for (const std::string& a : args) {
    if (split) {
      out.flags.passthrough.push_back(a);
    } else if (a == "--") {
      split = true;
    } else {
      front.push_back(a);
    }
  }

  std::size_t next = 0;
  switch (parseFront(defs, front, next, out.flags)) {
    case Stop::Help:
      out.help = true;
      return out;
    case Stop::Error:
      if (tool == "claude") {
        out.error = Error(
            "unsupported role or invalid flag value; only documented --fable, --opus, --sonnet, --haiku "
            "and --subagent model variables are supported; put Claude arguments after --");
      } else {
        out.error = Errorf("unsupported flag or invalid value; see tavrin %s --help", tool);
      }
      return out;
    case Stop::None:
      break;
  }
  if (next < front.size()) {
    out.error = Errorf("unexpected arguments; see tavrin %s --help", tool);
    return out;
  }
  if (tool == "opencode" && out.flags.setup && (out.flags.modelSet || !out.flags.passthrough.empty())) {
    out.error = Error("--setup takes no other arguments; see tavrin opencode --help");
  }
  return out;
}

std::optional<Error> validModel(std::string_view id, ModelFlag kind) {
  const std::string norm = normalizeModelID(id);
  if (norm == "tavrin-free" || norm == "free") return Error("that model is not available");
  if (id.empty()) return Error("model ID must not be empty");
  if (id[0] == '-') return Error("model ID must not start with a dash");
  if (id.find_first_of(" \t\r\n") != std::string_view::npos)
    return Error("model ID must not contain whitespace");
  if (kind == ModelFlag::OpencodeModel && id.find('/') != std::string_view::npos)
    return Error("model ID must not contain / (the provider composes tavrin/<id>)");
  return std::nullopt;
}

std::string normalizeModelID(std::string_view id) { return text::ToLower(text::TrimSpace(id)); }

void printToolUsage(std::string_view tool, std::ostream& out) {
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
