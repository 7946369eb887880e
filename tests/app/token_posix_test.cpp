// tavrin token on a real terminal: a pseudo-terminal as standard output.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>

#include "app/app.hpp"
#include "app/token.hpp"
#include "support/capture.hpp"
#include "support/temp_home.hpp"

namespace tavrin::app {
namespace {

using testsupport::Capture;
using testsupport::ScopedEnv;
using testsupport::TempHome;

constexpr const char* kKey = "tvk_live_abcdefghijklmnop";

// The default terminal test looks at the real standard output: with fd 1
// on a pseudo-terminal, runToken refuses, and --show still prints.
TEST(Token, RefusesARealTerminal) {
  TempHome home;
  ScopedEnv key("TAVRINHQ_API_KEY", kKey);

  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::fflush(stdout);
  const int savedStdout = ::dup(STDOUT_FILENO);
  ASSERT_GE(savedStdout, 0);
  ASSERT_EQ(::dup2(slave, STDOUT_FILENO), STDOUT_FILENO);
  // No assertion may print while fd 1 is the terminal.
  testsupport::Captured plain = Capture([] { return app::Run({"token"}); });
  testsupport::Captured shown = Capture([] { return app::Run({"token", "--show"}); });
  testsupport::Captured asJSON = Capture([] { return app::Run({"token", "--json"}); });
  std::fflush(stdout);
  ::dup2(savedStdout, STDOUT_FILENO);
  ::close(savedStdout);
  ::close(slave);
  ::close(master);

  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.out, "");
  EXPECT_EQ(plain.err,
            "token failed: refusing to print the credential to a terminal; pass --show (or call tavrin token from a "
            "script)\n");
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out, std::string(kKey) + "\n");
  EXPECT_EQ(asJSON.status, 0);
  EXPECT_EQ(asJSON.out, R"({"kind":"key","base_url":"https://api.tavrinhq.com/v1","expires_at":null})"
                        "\n");

  // And off the terminal (a pipe here) it prints without --show.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::fflush(stdout);
  const int saved2 = ::dup(STDOUT_FILENO);
  ::dup2(fds[1], STDOUT_FILENO);
  testsupport::Captured piped = Capture([] { return app::Run({"token"}); });
  std::fflush(stdout);
  ::dup2(saved2, STDOUT_FILENO);
  ::close(saved2);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, std::string(kKey) + "\n");
}

}  // namespace
}  // namespace tavrin::app
