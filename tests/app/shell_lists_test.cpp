// The completion scripts and the man page carry their own copies of the
// agents `configure` writes and the topics `docs` knows; these tests keep
// the copies equal to the program's catalog and docs table.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/removed.hpp"
#include "recipes/recipes.hpp"

namespace tavrin::app {
namespace {

std::string ReadSource(const std::string& rel) {
  std::ifstream in(std::string(TAVRIN_TEST_SOURCE_DIR) + "/" + rel, std::ios::binary);
  EXPECT_TRUE(in) << rel;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::set<std::string> Words(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.insert(w);
  return out;
}

// The words of the one list the pattern's first group captures.
std::set<std::string> ListIn(const std::string& text, const std::string& pattern) {
  std::smatch m;
  const std::regex re(pattern);
  if (!std::regex_search(text, m, re)) {
    ADD_FAILURE() << "no list matching " << pattern;
    return {};
  }
  return Words(m[1].str());
}

struct Expected {
  std::set<std::string> agents, topics;
};

Expected FromProgram() {
  Expected e;
  auto catalog = recipes::Load();
  EXPECT_TRUE(catalog);
  if (!catalog) return e;
  for (const recipes::Recipe& r : *catalog) {
    e.topics.insert(r.ID);
    if (r.Capabilities.Configure) e.agents.insert(r.ID);
  }
  for (const RemovedAgent& a : removedAgentDocs) e.topics.emplace(a.name);
  return e;
}

TEST(ShellLists, CompletionsOfferTheCatalogAgentsAndEveryDocsTopic) {
  const Expected want = FromProgram();
  ASSERT_FALSE(want.agents.empty());
  const struct {
    const char* file;
    const char* agents;
    const char* topics;
  } scripts[] = {
      {"completions/tavrin.bash", R"(local agents='([^']*)')", R"(local topics='([^']*)')"},
      {"completions/_tavrin", R"(\n *agents=\(([^)]*)\))", R"(\n *topics=\(([^)]*)\))"},
      {"completions/tavrin.fish", R"(set -l agents ([^\n]*))", R"(set -l topics ([^\n]*))"},
  };
  for (const auto& s : scripts) {
    SCOPED_TRACE(s.file);
    const std::string text = ReadSource(s.file);
    EXPECT_EQ(ListIn(text, s.agents), want.agents);
    EXPECT_EQ(ListIn(text, s.topics), want.topics);
  }
}

TEST(ShellLists, ManPageNamesEveryDocsTopic) {
  const std::string page = ReadSource("man/tavrin.1.in");
  // roff writes a hyphen in a word as "\-".
  const std::string text = std::regex_replace(page, std::regex(R"(\\-)"), "-");
  for (const std::string& topic : FromProgram().topics) {
    EXPECT_TRUE(std::regex_search(text, std::regex("(^|[^a-z-])" + topic + "([^a-z-]|$)"))) << topic;
  }
}

}  // namespace
}  // namespace tavrin::app
