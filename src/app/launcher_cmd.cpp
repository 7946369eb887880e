/*
 * Starts a coding tool as a foreground child with the gateway settings in its environment.
 * RunLauncher settles removal, flag errors and help before it reads a credential, then runs
 * Preflight, builds the tool's variables and passes them to Start. SetUpOpencode is the other way
 * out: it writes OpenCode's configuration instead of launching, and does its own Preflight. A
 * status that is neither a usage error nor a launcher failure is the tool's own.
 */
#include "app/launcher_cmd.hpp"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/format.hpp"
#include "configure/opencode.hpp"
#include "credentials/resolve.hpp"
#include "gateway/account.hpp"
#include "gateway/baseurl.hpp"
#include "launch/catalog.hpp"
#include "launch/commands.hpp"
#include "launch/launch.hpp"
#include "launch/opencode.hpp"

namespace tavrin::app {

namespace {

// Limits how long a silent gateway can hold up a launch. Running out of time is not a 401, so it
// ends in the warning and the launch goes on.
constexpr auto kSessionCheckTimeout = std::chrono::seconds(10);

// Checks a device session against the profile endpoint. Returns 1 after
// printing the expired-session line when the gateway answers 401; 0
// otherwise (other failures only print a warning).
int ProbeSession(CommandEnv& env, const credentials::Creds& creds, std::ostream& warn) {
  const Context ctx = Context().WithTimeout(kSessionCheckTimeout);
  const std::string token = creds.Credential();
  auto me = gateway::FetchMe(ctx, creds.BaseURL, token, env.http);
  if (me) return 0;
  if (gateway::StatusOf(me.error()) == 401) {
    warn << "your TavrinHQ session has expired or was revoked; run `tavrin login`\n";
    return 1;
  }
  warn << Format("warning: could not verify the session (%s); launching anyway\n",
                 launch::SafeText(me.error().message(), token));
  return 0;
}

// The ignored-base-URL warning and the session check every launch starts
// with; the exit status when they end it.
std::optional<int> Preflight(CommandEnv& env, const credentials::Creds& creds, std::ostream& warn) {
  warn << credentials::IgnoredBaseURLWarning(creds, gateway::ShowBaseURL);
  // Only a device session is probed; an API key goes on to the launch without this request.
  if (creds.Kind() == credentials::CredKind::kSession) {
    if (int status = ProbeSession(env, creds, warn); status != 0) return status;
  }
  return std::nullopt;
}

// Decides a command line holding "--remove" before the first "--"; returns
// the exit status when it did.
std::optional<int> RemovalCheck(CommandEnv& env, const std::string& tool, const std::vector<std::string>& args) {
  bool found = false;
  for (const std::string& a : args) {
    // What follows "--" belongs to the tool, so `-- --remove` is passed through and removes
    // nothing here.
    if (a == "--") break;
    if (a == "--remove") found = true;
  }
  if (!found) return std::nullopt;
  // `found` is already true, so a single argument must be --remove itself; `--remove --model x`
  // has three and ends with status 2.
  if (args.size() == 1) {
    if (tool == "opencode") return configure::RemoveOpencode(env.vars, env.homeDir, env.out, env.err);
    env.out << Format("%s: nothing persistent was written\n", tool);
    return 0;
  }
  env.err << Format("%s: --remove takes no other arguments; see tavrin %s --help\n", tool, tool);
  return 2;
}

// Finds `tool` with the environment's search, builds the child environment
// from the parent's and runs it in the foreground. Returns the tool's exit
// status, or 1 and why it was not found or could not start.
std::pair<int, std::optional<Error>> Start(CommandEnv& env, const std::string& tool, std::string_view installURL,
                                           const std::vector<std::string>& passthrough,
                                           const std::vector<std::string>& parent, const launch::ChildVars& vars) {
  Result<std::filesystem::path> found = env.lookPath(tool);
  if (!found) return {1, Errorf("install %s: %s (binary not found on PATH)", tool, installURL)};

  std::vector<std::string> args;
  // The tool's name takes the program-name place at the front of the list; the path that was found
  // goes to runChild separately.
  args.push_back(tool);
  args.insert(args.end(), passthrough.begin(), passthrough.end());
  const std::vector<std::string> childEnv = launch::ChildEnv(parent, vars);

  // The child shares our standard streams: what we printed must come first.
  env.out.flush();
  env.err.flush();
  // env.out and env.err may be other streams than the standard ones, so the C++ and C buffers are
  // flushed as well.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  Result<int> status = env.runChild(found->string(), args, childEnv);
  if (!status) return {1, status.error()};
  // A tool that ran and exited nonzero is not an error: the empty second value lets RunLauncher
  // return that status without printing anything.
  return {*status, std::nullopt};
}

int RunLauncher(CommandEnv& env, const std::string& tool, Args given) {
  const std::vector<std::string> args(given.begin(), given.end());
  // Decided before flags and credentials are looked at, so --remove also works for a user who is
  // signed out.
  if (auto decided = RemovalCheck(env, tool, args)) return *decided;

  const launch::ParseResult parsed = launch::ParseFlags(tool, args);
  if (parsed.error) {
    env.err << Format("%s: %v\n", tool, *parsed.error);
    return 2;
  }
  if (parsed.help) {
    launch::PrintToolUsage(tool, env.out);
    return 0;
  }
  const launch::CommandFlags& flags = parsed.flags;

  auto creds = credentials::Resolve(env.credentials, env.vars);
  if (!creds) {
    // For an error that needs a hand fix the message stands alone, without the advice to sign in
    // again.
    if (credentials::NeedsHandFix(creds.error())) {
      env.err << creds.error().message() << '\n';
    } else {
      env.err << Errorf("%w; run tavrin login", creds.error()).message() << '\n';
    }
    return 1;
  }
  // Setup branches off before Preflight because SetUpOpencode runs it itself; after it, the
  // session would be checked and the warnings printed twice.
  if (flags.setup) return SetUpOpencode(env, *creds, env.out, env.err);
  if (auto stop = Preflight(env, *creds, env.err)) return *stop;

  // One snapshot of the parent environment serves both ClaudeVars and the child environment built
  // in Start, so the two work from the same values.
  const std::vector<std::string> parent = env.parentEnv();
  launch::ChildVars vars;
  std::string_view installURL;
  if (tool == "claude") {
    vars = launch::ClaudeVars(*creds, flags, parent);
    installURL = launch::kClaudeInstallURL;
  } else if (tool == "copilot") {
    vars = launch::CopilotVars(*creds, flags);
    installURL = launch::kCopilotInstallURL;
  } else {
    // The three wrappers below pass only "claude", "copilot" and "opencode", so this branch is
    // opencode. An unavailable catalog does not end the launch at this point: the flag is handed
    // to the configuration builder, whose error does.
    const launch::CatalogResult catalog = launch::CatalogStatus(Context(), *creds, env.http, env.err);
    auto inlineConfig = launch::OpencodeInlineConfigWithin(creds->BaseURL, catalog.Models, flags.model,
                                                           catalog.Available, env.err);
    if (!inlineConfig) {
      env.err << Format("opencode: %s\n", inlineConfig.error().message());
      return 1;
    }
    vars = launch::OpencodeVars(*creds, std::move(*inlineConfig));
    installURL = launch::kOpencodeInstallURL;
  }

  auto [status, err] = Start(env, tool, installURL, flags.passthrough, parent, vars);
  if (err) {
    env.err << Format("%s: %s\n", tool, launch::SafeText(err->message(), creds->Credential()));
    return 1;
  }
  return status;
}

}  // namespace

int RunClaude(CommandEnv& env, Args args) { return RunLauncher(env, "claude", args); }
int RunCopilot(CommandEnv& env, Args args) { return RunLauncher(env, "copilot", args); }
int RunOpencode(CommandEnv& env, Args args) { return RunLauncher(env, "opencode", args); }

int SetUpOpencode(CommandEnv& env, const credentials::Creds& creds, std::ostream& out, std::ostream& warn) {
  if (auto stop = Preflight(env, creds, warn)) return *stop;
  // The path is settled before the catalog is requested, so a missing home folder ends the setup
  // without that request.
  auto path = configure::OpencodeConfigPath(env.vars, env.homeDir);
  if (!path) {
    warn << "opencode: the config path could not be determined (no home folder); leaving your OpenCode config "
            "unchanged.\n";
    return 1;
  }
  const launch::CatalogResult catalog = launch::CatalogStatus(Context(), creds, env.http, warn);
  // Setup is stricter than a launch here, because its result stays on disk: without a live model
  // list the existing configuration is left alone.
  if (!catalog.Available) {
    warn << "model catalog unavailable; leaving your OpenCode config unchanged. Try again when the gateway is "
            "reachable.\n";
    return 1;
  }
  const json::Value block = launch::OpencodeProviderBlock(creds.BaseURL, catalog.Models, "", false, nullptr);
  // The writer gets the same model list the block was built from, and its status becomes the
  // command's.
  return configure::WriteOpencodeProvider(*path, block, catalog.Models, out, warn);
}

}  // namespace tavrin::app
