// The launchers' process runner with real children.
#include <gtest/gtest.h>
#include <signal.h>

#include "launch/launch.hpp"
#include "support/temp_home.hpp"

namespace tavrin::launch {
namespace {

using testsupport::TempDir;
using Strings = std::vector<std::string>;

TEST(ExecProcessTest, ExitCodesArgumentsAndSignals) {
  TempDir dir;
  auto script = [&](const std::string& name, const std::string& body) {
    return dir.WriteFile(name, "#!/bin/sh\n" + body + "\n", 0755).string();
  };
  const Strings env = {"PATH=/usr/bin:/bin", "ONLY=this"};

  const std::string echo = script("echo", "printf '%s|' \"$0\" \"$@\" > \"$(dirname \"$0\")/args\"; "
                                          "printf '%s' \"$ONLY\" > \"$(dirname \"$0\")/only\"; exit 3");
  auto r = ExecProcess(echo, {"tool", "a b", "", "--x"}, env);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r, 3);
  EXPECT_EQ(dir.ReadFile("args"), echo + "|a b||--x|");
  EXPECT_EQ(dir.ReadFile("only"), "this");

  r = ExecProcess(script("term", "kill -TERM $$; sleep 5"), {"term"}, env);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 128 + SIGTERM);

  // Ctrl+C belongs to the child: it gets the default handling back (and
  // dies of it) while the launcher, here the test itself, ignores it.
  r = ExecProcess(script("int", "kill -INT $PPID; kill -INT $$; sleep 5; exit 9"), {"int"}, env);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 128 + SIGINT);
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGINT, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL);

  r = ExecProcess((dir.path() / "missing").string(), {"missing"}, env);
  EXPECT_FALSE(r.has_value());
}

}  // namespace
}  // namespace tavrin::launch
