/*
 * Loads the recipe catalog and prints one row per recipe; the table function hands errors back,
 * and its command wrapper turns them into a message and an exit status.
 */
#include "app/agents.hpp"

#include "base/format.hpp"
#include "detect/detect.hpp"
#include "recipes/recipes.hpp"

namespace tavrin::app {

Result<void> Agents(CommandEnv& env) {
  std::ostream& out = env.out;
  auto list = recipes::Load();
  // Checked before the header is written, so a failed load leaves no partial table.
  if (!list) return Fail(list.error());
  out << "ID\tDISPLAY\tCONFIGURE\tDETECTED\n";
  for (const recipes::Recipe& r : *list) {
    out << Format("%s\t%s\t%s\t%s\n", r.ID, r.DisplayName, r.Capabilities.Configure ? "yes" : "no",
                  detect::Detected(r, env.lookPath, env.homeDir) ? "yes" : "no");
  }
  return {};
}

int RunAgents(CommandEnv& env, Args /*args*/) {
  if (auto ok = Agents(env); !ok) {
    env.out.flush();
    env.err << Format("agents failed: %v\n", ok.error());
    return 1;
  }
  env.out.flush();
  return 0;
}

}  // namespace tavrin::app
