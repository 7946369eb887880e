#include "app/configure_cmd.hpp"

#include <algorithm>
#include <iostream>
#include <sstream>

#include "app/commands.hpp"
#include "app/console.hpp"
#include "app/removed.hpp"
#include "base/flags.hpp"
#include "base/format.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "configure/pi.hpp"
#include "configure/run.hpp"
#include "credentials/constants.hpp"
#include "credentials/resolve.hpp"
#include "detect/detect.hpp"
#include "launch/launch.hpp"

namespace tavrin::app {

namespace {

std::string joinPaths(const std::vector<std::filesystem::path>& paths) {
  std::string out;
  for (const auto& p : paths) {
    if (!out.empty()) out += ", ";
    out += fs::DisplayPath(p);
  }
  return out;
}

int removePi(std::ostream& warnings, const launch::Options& opts) {
  auto recipe = recipes::ByID("pi");
  if (!recipe) {
    warnings << Format("pi: %s\n", recipe.error());
    return 1;
  }
  if (!recipe->Configure) {
    warnings << Format("pi: %s\n", Errorf("recipe %s has no configure block", recipe->ID));
    return 1;
  }
  configure::RemoveResult result = configure::RemovePi(*recipe->Configure);
  if (result.error) {
    if (!result.changed.empty())
      warnings << Format("pi: %s; files already changed: %s.\n", *result.error, joinPaths(result.changed));
    else
      warnings << Format("pi: %s; leaving your Pi config unchanged.\n", *result.error);
    return 1;
  }
  std::ostream& out = opts.output();
  if (result.changed.empty()) out << "nothing to remove\n";
  for (const auto& p : result.changed) out << Format("removed tavrin entries from %s\n", fs::DisplayPath(p));
  return 0;
}

// `configure ... --remove ...`: the argument rules of removal.
int runRemove(const EnvMap& vars, const std::vector<std::string>& rest, std::ostream& warnings,
              const launch::Options& opts) {
  const std::string first = rest[0] == "--remove" ? std::string() : rest[0];
  if (redirectRemoved(first, vars, warnings)) return 2;
  if (rest.size() == 1) {
    warnings << "configure: --remove needs opencode or pi\n";
    return 2;
  }
  if (rest.size() > 2 || (rest[0] == "--remove" && rest[1] == "--remove")) {
    warnings << "configure: --remove takes no other arguments\n";
    return 2;
  }
  const std::string& target = rest[0] == "--remove" ? rest[1] : rest[0];
  if (redirectRemoved(target, vars, warnings)) return 2;
  if (target == "opencode") {
    warnings.flush();
    return launch::Run("opencode", {"--remove"}, opts);
  }
  if (target == "pi") return removePi(warnings, opts);
  warnings << "configure: --remove needs opencode or pi\n";
  return 2;
}

// The OpenCode setup of the launcher, with its lines captured: on success
// they are the text shown, on failure its error lines are the message.
Result<std::string> configureOpencode(const EnvMap* env) {
  std::ostringstream out, err;
  launch::Options opts;
  if (env) opts.Env = *env;
  opts.Stdout = &out;
  opts.Stderr = &err;
  int status = launch::Run("opencode", {"--setup"}, opts);
  if (status != 0) return Fail(Error(std::string(text::TrimSpace(err.str()))));
  return std::string(text::TrimSpace(err.str() + out.str()));
}

}  // namespace

std::string clientBaseURL(std::string_view baseURL, const recipes::Recipe& recipe) {
  std::string url(baseURL);
  while (!url.empty() && url.back() == '/') url.pop_back();
  const auto& p = recipe.Protocols;
  const bool anthropic = std::find(p.begin(), p.end(), "anthropic") != p.end();
  const bool openai = std::find(p.begin(), p.end(), "openai") != p.end();
  if (anthropic && !openai && url.ends_with("/v1")) url.resize(url.size() - 3);
  return url;
}

Error apiKeyNeededError(const credentials::Creds& creds, const EnvMap* env) {
  std::string console = sessionConsole(creds.Session, creds.BaseURL, env);
  if (console.empty()) console = credentials::DefaultConsoleOrigin;
  return Errorf("Configure needs an API key. Create one at %s/keys, then run: tavrin login --key <your-key>",
                console);
}

Result<recipes::Recipe> pickDetectedConfigurable() {
  auto list = recipes::Load();
  if (!list) return Fail(list.error());
  const detect::LookPathFunc lookPath = detect::WithLookPath();
  std::vector<std::string> noted;
  for (const recipes::Recipe& r : *list) {
    if (!r.Capabilities.Configure || !r.Configure) continue;
    noted.push_back(r.ID);
    if (detect::Detected(r, lookPath)) return r;
  }
  if (noted.empty()) return Fail(Error("no configurable agents in catalog"));
  std::string ids;
  for (const auto& id : noted) ids += (ids.empty() ? "" : ", ") + id;
  return Fail(Errorf("no detected agent; specify one of: %s", ids));
}

Result<std::string> Configure(std::string_view agent, const EnvMap* env) {
  auto creds = credentials::Resolve(env);
  if (!creds) return Fail(Errorf("%w (run: tavrin login)", creds.error()));

  auto recipe = agent.empty() ? pickDetectedConfigurable() : recipes::ByID(agent);
  if (!recipe) return Fail(recipe.error());
  if (!recipe->Capabilities.Configure) {
    if (recipe->Stub && !recipe->Stub->Reason.empty())
      return Fail(Errorf("%s: %s", recipe->ID, recipe->Stub->Reason));
    return Fail(Error("configure not supported"));
  }
  if (!recipe->Configure) return Fail(Errorf("%s: missing configure block", recipe->ID));
  // OpenCode is set up by its launcher, which checks a device session with
  // the gateway itself and never writes the credential.
  if (recipe->ID == "opencode") return configureOpencode(env);
  if (creds->Kind() == credentials::CredKind::kSession) return Fail(apiKeyNeededError(*creds, env));

  const configure::TemplateValues values = {
      {"baseUrl", clientBaseURL(creds->BaseURL, *recipe)},
      {"apiKey", creds->APIKey},
      {"model", "tavrin-select"},
  };
  return configure::Run(values, *recipe);
}

int runConfigure(CommandEnv& env, const std::vector<std::string>& rest, std::ostream& warnings,
                 const launch::Options& opts) {
  if (rest.size() == 1 && (rest[0] == "--help" || rest[0] == "-h")) {
    opts.output() << "Usage: tavrin configure [agent] [--remove]\n"
                     "--remove undoes OpenCode or pi configuration and takes no other arguments.\n";
    return 0;
  }
  if (std::find(rest.begin(), rest.end(), "--remove") != rest.end()) return runRemove(env.vars, rest, warnings, opts);

  flags::FlagSet set("configure");
  set.SetOutput(&warnings);
  if (!set.Parse(rest)) return 2;
  const std::string agent = set.Arg(0);
  if (redirectRemoved(agent, env.vars, warnings)) return 2;

  auto text = Configure(agent, nullptr);
  if (!text) {
    warnings << Format("configure failed: %v\n", text.error());
    return 1;
  }
  std::cout << *text << "\n"
            << "Tool commands: tavrin claude, tavrin copilot, tavrin opencode.\n";
  std::cout.flush();
  return 0;
}

}  // namespace tavrin::app
