// Agent commands this tool no longer offers, and where their docs live now.
#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>

#include "base/env.hpp"

namespace tavrin::app {

// Agent name -> path below "/docs/" on the documentation site. Shared with
// the `docs` command's lookup.
extern const std::map<std::string, std::string, std::less<>> removedAgentDocs;

// The docs-site origin: TAVRIN_DOCS_URL (from `env` when given) without
// trailing slashes, else the built-in default.
std::string docsOrigin(const EnvMap* env);

// When `name` is a removed agent, writes the one-line pointer to its docs
// (on the origin named by `vars`) and returns true; otherwise writes
// nothing and returns false.
bool redirectRemoved(std::string_view name, const EnvMap& vars, std::ostream& out);

}  // namespace tavrin::app
