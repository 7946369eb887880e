// docs --open through xdg-open, the opener of the free desktops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app.hpp"
#include "support/capture.hpp"
#include "support/fake_tool.hpp"
#include "support/temp_home.hpp"

namespace tavrin::app {
namespace {

using testsupport::Capture;
using testsupport::FakeTool;
using testsupport::ScopedEnv;
using testsupport::TempHome;

TEST(Docs, OpenStartsTheSystemOpenerWithTheURL) {
  TempHome home;
  // Both WSL variables are cleared because the choice of opener could depend on them, and this
  // test expects xdg-open.
  ScopedEnv wsl("WSL_DISTRO_NAME", std::nullopt);
  wsl.Set("WSL_INTEROP", std::nullopt);
  FakeTool opener("xdg-open");
  auto c = Capture([] { return app::Run({"docs", "--open", "opencode"}); });
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.out, "https://docs.tavrinhq.com/docs/agents/opencode\n");
  // The opener must start once, with the printed address as its one argument and without the
  // newline that ends it on stdout.
  EXPECT_EQ(opener.Runs(), 1);
  EXPECT_EQ(opener.Args(), (std::vector<std::string>{"https://docs.tavrinhq.com/docs/agents/opencode"}));
}

}  // namespace
}  // namespace tavrin::app
