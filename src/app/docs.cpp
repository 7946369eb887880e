/*
 * Turns a topic into a documentation address and prints it before a browser is asked to open it.
 * DocsURL does the lookup, and RunDocs turns its error into a printed line and an exit status.
 */
#include "app/docs.hpp"

#include "app/removed.hpp"
#include "base/flags.hpp"
#include "base/format.hpp"
#include "recipes/recipes.hpp"

namespace tavrin::app {

Result<std::string> DocsURL(std::string_view topic, const EnvMap& env) {
  const std::string origin = DocsOrigin(env);
  if (topic.empty()) return origin + "/docs";
  // Removed agents are looked up before the recipes, so their topics still lead to a page instead
  // of ending in the recipe lookup's error.
  if (auto path = RemovedAgentDocsPath(topic)) return Format("%s/docs/%s", origin, *path);
  auto recipe = recipes::ByID(topic);
  if (!recipe) return Fail(recipe.error());
  return Format("%s/docs/agents/%s", origin, recipe->DocsSlug);
}

int RunDocs(CommandEnv& env, Args rest) {
  std::ostream& out = env.out;
  std::ostream& err = env.err;
  flags::FlagSet set("docs");
  set.SetOutput(&err);
  bool* openFlag = set.Bool("open", false, "open docs URL in browser");
  if (!set.Parse(std::vector<std::string>(rest.begin(), rest.end()))) return 2;
  auto url = DocsURL(set.Arg(0), env.vars);
  if (!url) {
    err << Format("docs failed: %v\n", url.error());
    return 1;
  }
  out << *url << "\n";
  out.flush();
  // The URL is already on screen, so a browser that will not open is no
  // failure of the command.
  if (*openFlag && env.openBrowser) (void)env.openBrowser(*url);
  return 0;
}


}  // namespace tavrin::app
