/*
 * Turns the argument list into one handler call. The first word is tried as a help word, as
 * version, against the command table, then against a list of removed names, and the first match
 * decides. A table handler gets the remaining words, and its return value is passed back
 * unchanged. A missing, removed or unknown command gives 2.
 */
#include "app/app.hpp"

#include <string_view>

#include "app/agents.hpp"
#include "app/configure_cmd.hpp"
#include "app/docs.hpp"
#include "app/launcher_cmd.hpp"
#include "app/login.hpp"
#include "app/logout.hpp"
#include "app/status.hpp"
#include "app/token.hpp"
#include "app/usage.hpp"
#include "app/whoami.hpp"
#include "app/removed.hpp"
#include "base/format.hpp"
#include "credentials/constants.hpp"

#ifndef TAVRIN_VERSION_TEXT
#define TAVRIN_VERSION_TEXT "tavrin 0.1.4"
#endif

namespace tavrin::app {

const std::string_view version = TAVRIN_VERSION_TEXT;

namespace {

// WriteUsage fills the three %s in order: version text, gateway base URL, docs origin. Adding or
// moving one means changing its argument list too.
constexpr std::string_view kUsage =
    "%s\n"
    "\n"
    "Usage:\n"
    "  tavrin login [--key KEY | --key-file PATH | --key-stdin] [--replace]\n"
    "  tavrin logout\n"
    "  tavrin status [--json]\n"
    "  tavrin whoami\n"
    "  tavrin token [--json] [--show]\n"
    "  tavrin usage [--json] [--verbose]\n"
    "  tavrin agents\n"
    "  tavrin configure [agent] [--remove]\n"
    "  tavrin claude [--fable ID] [--opus ID] [--sonnet ID] [--haiku ID] [--subagent ID] [-- <claude args>]\n"
    "  tavrin copilot [--model ID] [-- <copilot args>]\n"
    "  tavrin opencode [--model ID] [--setup | --remove] [-- <opencode args>]\n"
    "  tavrin docs [agent] [--open]\n"
    "  tavrin version\n"
    "\n"
    "Environment:\n"
    "  TAVRIN_BASE_URL    Gateway base URL (default %s)\n"
    "  TAVRINHQ_API_KEY   Override stored API key\n"
    "  TAVRIN_DOCS_URL    Docs site origin (default %s)\n"
    "\n"
    "--replace is needed with a stored device session when not on a terminal, because\n"
    "the session cannot be confirmed for replacement there.\n";

void WriteUsage(std::ostream& out) {
  out << Format(kUsage, version, credentials::DefaultGatewayBaseURL, credentials::DefaultDocsOrigin);
  out.flush();
}

bool IsOneOf(std::string_view word, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (word == w) return true;
  return false;
}

// Every command has the same signature, so the dispatcher is a lookup.
struct Command {
  std::string_view name;
  int (*run)(CommandEnv&, Args);
};

// Searched from the top with an exact, case-sensitive comparison. A new command also needs its own
// line in kUsage, which is not built from this table.
constexpr Command kCommands[] = {
    {"login", RunLogin},         {"logout", RunLogout},   {"status", RunStatus},   {"whoami", RunWhoami},
    {"token", RunToken},         {"usage", RunUsage},     {"agents", RunAgents},   {"configure", RunConfigure},
    {"docs", RunDocs},           {"claude", RunClaude},   {"copilot", RunCopilot}, {"opencode", RunOpencode},
};

}  // namespace

int Run(CommandEnv& env, Args args) {
  if (args.empty()) {
    WriteUsage(env.err);
    return 2;
  }
  const std::string& cmd = args[0];
  // The empty check above makes args[0] and subspan(1) valid. For configure x --remove the handler
  // gets x --remove; a lone command word gives it an empty list.
  const Args after = args.subspan(1);

  if (IsOneOf(cmd, {"help", "-h", "--help"})) {
    WriteUsage(env.out);
    return 0;
  }
  if (cmd == "version") {
    env.out << version << '\n' << std::flush;
    return 0;
  }
  for (const Command& c : kCommands)
    if (cmd == c.name) return c.run(env, after);
  // Tested after the table, so a name added there would win over this redirect.
  if (IsOneOf(cmd, {"code", "cline", "codex", "cursor", "jetbrains"})) {
    RedirectRemoved(cmd, env.vars, env.err);
    return 2;
  }
  env.err << Format("unknown command: %q\n\n", cmd);
  WriteUsage(env.err);
  return 2;
}

int Run(const std::vector<std::string>& args) {
  // Held in a local so the environment lasts until the command returns.
  ProcessEnv process;
  return Run(process.env(), args);
}

}  // namespace tavrin::app
