// The login tests that need POSIX: pseudo-terminals, descriptors as
// standard input and SIGINT.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "app/login_fixture.hpp"
#include "base/format.hpp"
#include "base/terminal.hpp"
#include "credentials/credentials.hpp"

namespace tavrin::app {
namespace {

using namespace logintest;

// A failed read and an empty input must give different messages: the first names the system's
// error, the second tells the user how to pass a key.
TEST_F(LoginTest, FailingStandardInputIsAReadErrorNotNoKey) {
  // A folder opened as standard input: every read fails with EISDIR.
  const int dir = ::open(config.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "login failed: read API key: Is a directory\n"},
      {{"--key-stdin"}, "API key: login failed: read API key: Is a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // The environment is built by hand because login() can only supply text as standard input, and
    // here the stream has to sit on a real descriptor.
    auto t = newEnv();
    t->env.in = DescriptorInput(dir);
    const int status = RunLogin(t->env, c.args);
    const Captured r{status, t->out(), t->err()};
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  // The end of the input is still "no key".
  int fds[2];
  // With the write end closed at once, the first read reports the end of the input without
  // waiting.
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  auto t = newEnv();
  t->env.in = DescriptorInput(fds[0]);
  EXPECT_EQ(RunLogin(t->env, {}), 1);
  EXPECT_EQ(t->err(), kNoPipedKey);
  ::close(fds[0]);
  ::close(dir);
  EXPECT_EQ(gw.Requests().size(), 0u);
}

TEST_F(LoginTest, ConfirmationOnARealTerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);

  config.WriteCredentials(sessionFile(SessionToken('o')));
  // The answer is written before anyone asks. The terminal keeps the line until the slave side is
  // read, so no second thread is needed.
  ASSERT_EQ(::write(master, "y\n", 2), 2);
  auto t = newEnv();
  t->env.in = std::make_shared<logintest::FdStream>(slave);
  // Asks the real descriptor, so the terminal check is part of the test as well.
  t->env.inIsTerminal = [slave] { return IsTerminal(slave); };
  auto r = Login(t->env, direct(LiveKey()));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // Login() reports its outcome through the result, so "login successful" is not expected here.
  EXPECT_EQ(t->err(), std::string(kNote) + kPrompt);
  EXPECT_EQ(config.ReadCredentials(), keyFile(LiveKey()));
  EXPECT_EQ(revokedBearers(), std::vector<std::string>{"Bearer " + SessionToken('o')});
  ::close(slave);
  ::close(master);
}

// Stands in for standard error and notes, when the prompt is written, whether the
// terminal `fd` would echo input at that moment.
class PromptEchoProbe : public std::streambuf {
 public:
  explicit PromptEchoProbe(int fd) : fd_(fd) {}
  std::string text;
  std::optional<bool> echoAtPrompt;

 protected:
  // The buffer has no put area, so whole strings arrive here and single characters in overflow().
  // Both end in note(), and the prompt is noticed whichever way it is written.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    text.append(s, static_cast<std::size_t>(n));
    note();
    return n;
  }
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) text.push_back(traits_type::to_char_type(c));
    note();
    return c;
  }

 private:
  void note() {
    // The search runs over all text so far, since the prompt may come in pieces. Once a state is
    // recorded it stays, so echo being restored later cannot overwrite it.
    if (echoAtPrompt || text.find("API key: ") == std::string::npos) return;
    struct termios t {};
    // If the terminal cannot be queried the value stays empty, which the test does not accept as
    // "echo off".
    if (::tcgetattr(fd_, &t) == 0) echoAtPrompt = (t.c_lflag & ECHO) != 0;
  }
  int fd_;
};

TEST_F(LoginTest, KeyTypedOnATerminalIsNotEchoed) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::thread typist([&] {
    // Gives the reader time to switch echo off and prompt. A key typed earlier would be echoed by
    // the terminal and fail the check on the master side.
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(::write(master, "tvk_live_typed\n", 15), 15);
  });
  PromptEchoProbe probe(slave);
  std::ostream prompt(&probe);
  auto key = ReadKeyFromStdin(DescriptorInput(slave), prompt);
  typist.join();
  EXPECT_EQ(key.value_or(""), "tvk_live_typed");
  // With echo off the typed Enter does not show, so the line break after the prompt has to come
  // from the reader.
  EXPECT_EQ(probe.text, "API key: \n");
  EXPECT_EQ(probe.echoAtPrompt, std::optional<bool>(false)) << "echo is off before the prompt appears";

  struct termios t {};
  ASSERT_EQ(::tcgetattr(slave, &t), 0);
  EXPECT_NE(t.c_lflag & ECHO, 0u) << "echo is back on";
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  char buf[256];
  // Whatever the terminal echoed can be read on the master side. The descriptor no longer blocks,
  // so with nothing to read the call returns -1, which the next line treats as empty text.
  const ssize_t n = ::read(master, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0).find("typed"), std::string::npos) << "the key never reached the screen";
  ::close(slave);
  ::close(master);
}

TEST_F(LoginTest, CtrlCDuringAPollWaitCancelsTheSignIn) {
  // The interval of 30 seconds is far above the one second allowed below, so a wait that ignores
  // the signal cannot pass.
  gw.On("POST", "/api/ide-auth/device",
        Reply::Json(200, R"({"device_code":"d","user_code":"UC","verification_uri":")" + console() +
                             R"(/device","expires_in":600,"interval":30})"));
  gw.On("POST", "/api/ide-auth/token", Reply::Json(400, R"({"error":"authorization_pending"})"));
  std::atomic<bool> waiting{false};
  auto t = newEnv();
  t->env.inIsTerminal = [] { return true; };
  // Raises the flag and then waits on the context for real, so that cancelling the context is what
  // ends the wait.
  t->env.sleep = [&waiting](const Context& ctx, std::chrono::milliseconds d) {
    waiting = true;
    (void)ctx.Sleep(d);
  };

  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGINT, nullptr, &before), 0);
  std::chrono::steady_clock::time_point signalled;
  std::thread interrupter([&] {
    // Waits at most 500 times 10 ms, about 5 seconds, for the poll loop to begin its wait. The
    // extra 50 ms let it get from raising the flag into the sleep.
    for (int i = 0; i < 500 && !waiting; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(50ms);
    signalled = std::chrono::steady_clock::now();
    ::kill(::getpid(), SIGINT);
  });
  const int status = RunLogin(t->env, {});
  // Taken before the join, so the time the other thread needs to finish does not count.
  // `signalled` is read only after the join, which makes it visible here without a lock.
  const auto returned = std::chrono::steady_clock::now();
  interrupter.join();

  EXPECT_EQ(status, 1);
  EXPECT_EQ(t->err(), "login cancelled\n");
  EXPECT_LT(returned - signalled, 1s);
  // The first poll comes after the first wait, so a sign-in cancelled there has asked for no
  // token.
  EXPECT_EQ(gw.Count("/api/ide-auth/token"), 0u);
  EXPECT_FALSE(config.ReadCredentials().has_value());
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGINT, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler) << "the handler is gone once login returns";
}

}  // namespace
}  // namespace tavrin::app
