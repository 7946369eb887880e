#include "base/terminal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <string>

namespace tavrin {
namespace {

TEST(Terminal, OnlyATerminalIsOne) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const int file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  int closed = ::dup(file);
  ASSERT_GE(closed, 0);
  ::close(closed);

  EXPECT_TRUE(IsTerminal(slave));
  EXPECT_FALSE(IsTerminal(pipeFds[0]));
  EXPECT_FALSE(IsTerminal(file)) << "a character device that is no terminal";
  EXPECT_FALSE(IsTerminal(closed));
  EXPECT_FALSE(IsTerminal(-1));

  for (int fd : {master, slave, pipeFds[0], pipeFds[1], file}) ::close(fd);
}

TEST(Terminal, ReadInputReadsToTheEndAndFailsWithTheSystemsReasonAlone) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "abc", 3), 3);
  ::close(fds[1]);
  char buf[8];
  auto n = ReadInput(fds[0], buf, sizeof buf);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(std::string(buf, *n), "abc");
  n = ReadInput(fds[0], buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  ::close(fds[0]);

  auto bad = ReadInput(fds[0], buf, sizeof buf);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Bad file descriptor");
}

}  // namespace
}  // namespace tavrin
