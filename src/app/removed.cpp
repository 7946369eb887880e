/*
 * Answers for agent commands that were dropped by pointing to their documentation. A name is
 * looked up in a fixed table, and a hit is joined to the docs origin to form one printed line. The
 * boolean result tells the caller whether the name was dealt with.
 */
#include "app/removed.hpp"

#include "base/format.hpp"
#include "base/text.hpp"
#include "credentials/constants.hpp"

namespace tavrin::app {

constexpr std::array<RemovedAgent, 12> removedAgentDocs = {{
    {"cursor", "agents/cursor"},
    {"continue", "agents/continue"},
    {"cline", "agents/cline"},
    {"zed", "agents/zed"},
    {"windsurf", "agents/windsurf"},
    {"aider", "agents/aider"},
    {"codex-cli", "agents/codex-cli"},
    {"claude-code", "agents/claude-code"},
    {"openai-compatible", "agents/openai-compatible"},
    {"jetbrains", "agents/jetbrains"},
    {"codex", "agents/codex-cli"},
    {"code", "extension"},
}};

// The match is exact and case-sensitive: "zed" is found, "Zed" is not.
std::optional<std::string_view> RemovedAgentDocsPath(std::string_view name) {
  for (const RemovedAgent& a : removedAgentDocs)
    if (a.name == name) return a.docsPath;
  return std::nullopt;
}

std::string DocsOrigin(const EnvMap& env) {
  // Shown and opened as it is cleaned: the terminal gets no control text.
  std::string origin = text::SanitizeText(LookupEnv(&env, "TAVRIN_DOCS_URL"));
  if (origin.empty()) return std::string(credentials::DefaultDocsOrigin);
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

// The table paths have no leading slash because the format supplies "/docs/": "code" ends in
// "/docs/extension".
bool RedirectRemoved(std::string_view name, const EnvMap& vars, std::ostream& out) {
  const auto path = RemovedAgentDocsPath(name);
  if (!path) return false;
  out << Format("%s is not supported by the CLI any more; see %s/docs/%s\n", name, DocsOrigin(vars),
                *path);
  out.flush();
  return true;
}

}  // namespace tavrin::app
