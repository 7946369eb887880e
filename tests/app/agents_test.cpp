/*
 * Runs the agents command against a test environment and compares its whole tab-separated table.
 * The rows follow a fixed order, and the DETECTED column changes with the program lookup and the
 * files in the home folder.
 */
#include "app/agents.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace tavrin::app {
namespace {

using testsupport::TestEnv;

TEST(AgentsCommand, ListsTheCatalogWithNothingInstalled) {
  TestEnv t;
  EXPECT_EQ(RunAgents(t.env, {}), 0);
  EXPECT_EQ(t.out(), "ID\tDISPLAY\tCONFIGURE\tDETECTED\nopencode\tOpenCode\tyes\tno\npi\tPi\tyes\tno\n");
  EXPECT_EQ(t.err(), "");
}

TEST(AgentsCommand, DetectsByProgramOnPathOrByConfigFile) {
  TestEnv t;
  std::vector<std::string> searched;
  // Records each name asked for, so the test can check the searches as well as the table. Only
  // opencode resolves; pi has to be detected through the file written below.
  t.env.lookPath = [&](std::string_view name) -> Result<std::filesystem::path> {
    searched.emplace_back(name);
    if (name == "opencode") return std::filesystem::path("/opt/bin/opencode");
    return Fail(Error("not found"));
  };
  t.homeDir.WriteFile(".pi/agent/models.json", "{}");
  EXPECT_EQ(RunAgents(t.env, {}), 0);
  EXPECT_EQ(t.out(), "ID\tDISPLAY\tCONFIGURE\tDETECTED\nopencode\tOpenCode\tyes\tyes\npi\tPi\tyes\tyes\n");
  EXPECT_EQ(searched, (std::vector<std::string>{"opencode", "pi"})) << "pi is found by its models file alone";
}

}  // namespace
}  // namespace tavrin::app
