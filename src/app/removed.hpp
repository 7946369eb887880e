// Agent commands this tool no longer offers, and where their docs live now.
#pragma once

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/env.hpp"

namespace tavrin::app {

// A removed agent command and the path below "/docs/" on the documentation
// site that covers it now.
struct RemovedAgent {
  std::string_view name;
  std::string_view docsPath;
};
// Every removed agent command.
extern const std::array<RemovedAgent, 12> removedAgentDocs;
// The docs path of the removed agent command `name`, if it is one.
std::optional<std::string_view> RemovedAgentDocsPath(std::string_view name);

// The docs-site origin: TAVRIN_DOCS_URL of `env` (null: of the process),
// cleaned of control characters and without trailing slashes, or the
// built-in origin when it is empty once cleaned.
std::string DocsOrigin(const EnvMap& env);

// When `name` is a removed agent, writes the one-line pointer to its docs
// (on the origin named by `vars`) and returns true; otherwise writes
// nothing and returns false.
bool RedirectRemoved(std::string_view name, const EnvMap& vars, std::ostream& out);

}  // namespace tavrin::app
