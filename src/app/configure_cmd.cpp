/*
 * Writes the gateway's address and key into an agent's own configuration, or takes such entries
 * out again. RunConfigure parts the two jobs before flag parsing: --remove anywhere among the
 * arguments leads to RunRemove, otherwise Configure resolves the credential, finds the recipe and
 * hands over to OpenCode's launcher setup or the template engine. Configure returns text or an
 * error and leaves printing and the exit status to RunConfigure, while the removal path prints for
 * itself. On both paths a name that RedirectRemoved claims ends the command with status 2 before
 * any configuration is touched.
 */
#include "app/configure_cmd.hpp"

#include <algorithm>
#include <sstream>

#include "app/launcher_cmd.hpp"
#include "app/removed.hpp"
#include "base/flags.hpp"
#include "base/format.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "configure/opencode.hpp"
#include "configure/pi.hpp"
#include "configure/run.hpp"
#include "credentials/constants.hpp"
#include "credentials/origin.hpp"
#include "credentials/resolve.hpp"
#include "detect/detect.hpp"

namespace tavrin::app {

namespace {

std::string JoinPaths(const std::vector<std::filesystem::path>& paths) {
  std::string out;
  for (const auto& p : paths) {
    if (!out.empty()) out += ", ";
    out += fs::DisplayPath(p);
  }
  return out;
}

// The configure engine's folders in this environment.
configure::Folders FoldersOf(const CommandEnv& env) {
  auto credentialsFile = env.credentials.Path();
  // The failure travels inside the struct in place of the folder, so the caller needs no failure
  // branch of its own here.
  if (!credentialsFile) return {env.homeDir, Fail(credentialsFile.error())};
  return {env.homeDir, credentialsFile->parent_path()};
}

int RemovePi(CommandEnv& env) {
  auto recipe = recipes::ByID("pi");
  if (!recipe) {
    env.err << Format("pi: %s\n", recipe.error());
    return 1;
  }
  if (!recipe->Configure) {
    env.err << Format("pi: %s\n", Errorf("recipe %s has no configure block", recipe->ID));
    return 1;
  }
  configure::RemoveResult result = configure::RemovePi(*recipe->Configure, env.homeDir);
  // Removal can fail after some files were rewritten, so the message names them; only an empty
  // list allows the wording that nothing changed.
  if (result.error) {
    if (!result.changed.empty())
      env.err << Format("pi: %s; files already changed: %s.\n", *result.error, JoinPaths(result.changed));
    else
      env.err << Format("pi: %s; leaving your Pi config unchanged.\n", *result.error);
    return 1;
  }
  if (result.changed.empty()) env.out << "nothing to remove\n";
  for (const auto& p : result.changed) env.out << Format("removed tavrin entries from %s\n", fs::DisplayPath(p));
  return 0;
}

// `configure ... --remove ...`: the argument rules of removal.
int RunRemove(CommandEnv& env, Args rest) {
  // rest is not empty here, because RunConfigure found --remove in it. A name placed before the
  // flag is checked ahead of the count rules, so a removed name gets its own message even when
  // more arguments follow.
  const std::string first = rest[0] == "--remove" ? std::string() : rest[0];
  if (RedirectRemoved(first, env.vars, env.err)) return 2;
  if (rest.size() == 1) {
    env.err << "configure: --remove needs opencode or pi\n";
    return 2;
  }
  // "--remove --remove" has a valid count but no target. Past this check, "pi --remove" and
  // "--remove pi" both yield pi.
  if (rest.size() > 2 || (rest[0] == "--remove" && rest[1] == "--remove")) {
    env.err << "configure: --remove takes no other arguments\n";
    return 2;
  }
  const std::string& target = rest[0] == "--remove" ? rest[1] : rest[0];
  // Needed for a name after the flag, which the first check saw as an empty string.
  if (RedirectRemoved(target, env.vars, env.err)) return 2;
  if (target == "opencode") {
    env.err.flush();
    return configure::RemoveOpencode(env.vars, env.homeDir, env.out, env.err);
  }
  if (target == "pi") return RemovePi(env);
  env.err << "configure: --remove needs opencode or pi\n";
  return 2;
}

// The OpenCode setup of the launcher, with its lines captured: on success
// they are the text shown, on failure its error lines are the message.
Result<std::string> ConfigureOpencode(CommandEnv& env, const credentials::Creds& creds) {
  std::ostringstream out, err;
  int status = SetUpOpencode(env, creds, out, err);
  if (status != 0) return Fail(Error(std::string(text::TrimSpace(err.str()))));
  // Error-stream lines go first, so notes printed during a successful setup are still shown.
  return std::string(text::TrimSpace(err.str() + out.str()));
}

}  // namespace

std::string ClientBaseURL(std::string_view baseURL, const recipes::Recipe& recipe) {
  std::string url(baseURL);
  while (!url.empty() && url.back() == '/') url.pop_back();
  const auto& p = recipe.Protocols;
  const bool anthropic = std::find(p.begin(), p.end(), "anthropic") != p.end();
  const bool openai = std::find(p.begin(), p.end(), "openai") != p.end();
  // The slashes had to go first for the suffix to match: with an Anthropic-only recipe "host/v1/"
  // becomes "host/v1", then "host". A recipe that also lists openai keeps "host/v1".
  if (anthropic && !openai && url.ends_with("/v1")) url.resize(url.size() - 3);
  return url;
}

Error ApiKeyNeededError(const credentials::Creds& creds, const EnvMap& vars) {
  std::string console = credentials::SessionConsole(creds.Session, creds.BaseURL, vars);
  // Without an origin the message would point at a bare "/keys", so the default console stands in
  // when the session yields none.
  if (console.empty()) console = credentials::DefaultConsoleOrigin;
  return Errorf("Configure needs an API key. Create one at %s/keys, then run: tavrin login --key <your-key>",
                console);
}

Result<recipes::Recipe> PickDetectedConfigurable(const CommandEnv& env) {
  auto list = recipes::Load();
  if (!list) return Fail(list.error());
  std::vector<std::string> noted;
  for (const recipes::Recipe& r : *list) {
    // Both tests are needed, as Configure refuses a recipe lacking either one. Catalog order
    // decides between several installed agents.
    if (!r.Capabilities.Configure || !r.Configure) continue;
    noted.push_back(r.ID);
    if (detect::Detected(r, env.lookPath, env.homeDir)) return r;
  }
  if (noted.empty()) return Fail(Error("no configurable agents in catalog"));
  std::string ids;
  for (const auto& id : noted) ids += (ids.empty() ? "" : ", ") + id;
  return Fail(Errorf("no detected agent; specify one of: %s", ids));
}

Result<std::string> Configure(CommandEnv& env, std::string_view agent) {
  auto creds = credentials::Resolve(env.credentials, env.vars);
  if (!creds) {
    // A file that must be repaired by hand is reported without the sign-in hint, which would not
    // be the remedy.
    if (credentials::NeedsHandFix(creds.error())) return Fail(creds.error());
    return Fail(Errorf("%w (run: tavrin login)", creds.error()));
  }

  auto recipe = agent.empty() ? PickDetectedConfigurable(env) : recipes::ByID(agent);
  if (!recipe) return Fail(recipe.error());
  if (!recipe->Capabilities.Configure) {
    if (recipe->Stub && !recipe->Stub->Reason.empty())
      return Fail(Errorf("%s: %s", recipe->ID, recipe->Stub->Reason));
    return Fail(Error("configure not supported"));
  }
  if (!recipe->Configure) return Fail(Errorf("%s: missing configure block", recipe->ID));
  // OpenCode is set up by its launcher, which checks a device session with
  // the gateway itself and never writes the credential.
  if (recipe->ID == "opencode") return ConfigureOpencode(env, *creds);
  // This check has to stay below the OpenCode branch, which accepts sessions, and above the
  // template values, which need an API key.
  if (creds->Kind() == credentials::CredKind::kSession) return Fail(ApiKeyNeededError(*creds, env.vars));

  const configure::TemplateValues values = {
      {"baseUrl", ClientBaseURL(creds->BaseURL, *recipe)},
      {"apiKey", creds->APIKey},
      {"model", "tavrin-select"},
  };
  return configure::Run(values, *recipe, FoldersOf(env));
}

int RunConfigure(CommandEnv& env, Args args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    env.out << "Usage: tavrin configure [agent] [--remove]\n"
               "--remove undoes OpenCode or pi configuration and takes no other arguments.\n";
    return 0;
  }
  // Handled before the FlagSet, which has no flag of that name declared.
  if (std::find(args.begin(), args.end(), "--remove") != args.end()) return RunRemove(env, args);

  flags::FlagSet set("configure");
  set.SetOutput(&env.err);
  if (!set.Parse({args.begin(), args.end()})) return 2;
  const std::string agent = set.Arg(0);
  if (RedirectRemoved(agent, env.vars, env.err)) return 2;

  auto text = Configure(env, agent);
  if (!text) {
    env.err << Format("configure failed: %v\n", text.error());
    return 1;
  }
  env.out << *text << "\n"
          << "Tool commands: tavrin claude, tavrin copilot, tavrin opencode.\n";
  env.out.flush();
  return 0;
}

}  // namespace tavrin::app
