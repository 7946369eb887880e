#include "app/agents.hpp"

#include <iostream>

#include "app/commands.hpp"
#include "base/format.hpp"
#include "recipes/recipes.hpp"

namespace tavrin::app {

Result<void> Agents(std::ostream& out, const detect::LookPathFunc& lookPath) {
  auto list = recipes::Load();
  if (!list) return Fail(list.error());
  const detect::LookPathFunc search = detect::WithLookPath(lookPath);
  out << "ID\tDISPLAY\tCONFIGURE\tDETECTED\n";
  for (const recipes::Recipe& r : *list) {
    out << Format("%s\t%s\t%s\t%s\n", r.ID, r.DisplayName, r.Capabilities.Configure ? "yes" : "no",
                  detect::Detected(r, search) ? "yes" : "no");
  }
  return {};
}

int runAgents() {
  if (auto ok = Agents(std::cout); !ok) {
    std::cout.flush();
    std::cerr << Format("agents failed: %v\n", ok.error());
    return 1;
  }
  std::cout.flush();
  return 0;
}

}  // namespace tavrin::app
