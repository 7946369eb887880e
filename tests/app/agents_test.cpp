#include "app/agents.hpp"

#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "support/capture.hpp"
#include "support/fake_tool.hpp"
#include "support/temp_home.hpp"

namespace tavrin::app {
namespace {

using testsupport::Capture;
using testsupport::FakeTool;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::TempHome;

class AgentsCommand : public ::testing::Test {
 protected:
  TempHome home;
  TempDir emptyBin;
  ScopedEnv path{"PATH", emptyBin.path().string()};
};

TEST_F(AgentsCommand, ListsTheCatalogWithNothingInstalled) {
  auto r = Capture([] { return runAgents(); });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "ID\tDISPLAY\tCONFIGURE\tDETECTED\nopencode\tOpenCode\tyes\tno\npi\tPi\tyes\tno\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(AgentsCommand, DetectsByProgramOnPathOrByConfigFile) {
  FakeTool opencode("opencode");
  home.WriteFile(".pi/agent/models.json", "{}");
  auto r = Capture([] { return runAgents(); });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "ID\tDISPLAY\tCONFIGURE\tDETECTED\nopencode\tOpenCode\tyes\tyes\npi\tPi\tyes\tyes\n");
  EXPECT_EQ(opencode.Runs(), 0) << "detection never starts a tool";
}

}  // namespace
}  // namespace tavrin::app
