// The built tavrin executable signing in and out as a user would: on a
// pseudo-terminal against the fake console, and with a piped key.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.hpp"
#include "support/fake_gateway.hpp"
#include "support/temp_home.hpp"

// Runs the tavrin executable as a child process and checks its exit status, its output, the
// credentials file and the requests the fake gateway received. A test first scripts the gateway's
// answers, then starts a run with the environment from env(), feeds its input and calls Wait()
// before reading final output. The runs of a test share one temporary home, so a logout finds what
// the login stored. They also share the two output files, which a new run truncates.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using tavrin::testsupport::FakeGateway;
using tavrin::testsupport::Reply;

const std::string kToken = "tvs_" + std::string(40, 'e');
const std::string kKey = "tvk_live_" + std::string(24, 'k');

// One run of the executable: stdin on a pseudo-terminal (or a pipe), stdout
// and stderr into files of the temporary home.
class Tavrin {
 public:
  Tavrin(const tavrin::testsupport::TempHome& home, std::vector<std::string> args,
         std::map<std::string, std::string> env, bool terminal)
      : outPath_(home / "stdout.txt"), errPath_(home / "stderr.txt") {
    if (terminal) {
      // The child gets the slave side as stdin and so sees a terminal, while the test types on the
      // master side. In the other branch the two ends of a pipe take the same roles.
      EXPECT_EQ(::openpty(&master_, &inFd_, nullptr, nullptr, nullptr), 0);
    } else {
      int fds[2];
      EXPECT_EQ(::pipe(fds), 0);
      inFd_ = fds[0];
      master_ = fds[1];
    }
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      // An inherited variable is dropped when the test sets one of the same name. With SSH_TTY in
      // both, the child would otherwise receive two entries, and a lookup could return the
      // inherited one.
      if (!env.count(entry.substr(0, entry.find('=')))) envStrings.push_back(entry);
    }
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    // The program name must be in place before the pointers are collected, because inserting into
    // args later could move the strings that argv points to.
    args.insert(args.begin(), TAVRIN_EXE);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inFd_, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child must not keep the writing end of its own stdin pipe. If it did, CloseInput() would
    // not produce end of file and a read to the end would hang.
    posix_spawn_file_actions_addclose(&actions, master_);
    EXPECT_EQ(::posix_spawn(&pid_, TAVRIN_EXE, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Tavrin() {
    // pid_ is -1 until a process has been spawned, and kill() with -1 would signal every process
    // the user may signal. After a wait the number may belong to another process, so waited_ rules
    // out a second kill.
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    ::close(master_);
    ::close(inFd_);
  }

  void Type(std::string_view text) { EXPECT_EQ(::write(master_, text.data(), text.size()), (ssize_t)text.size()); }
  void CloseInput() {
    ::close(master_);
    // The destructor closes master_ again, and by then the old descriptor number could belong to
    // another open file.
    master_ = -1;
  }
  // The signal goes straight to the process. The pseudo-terminal is not made the child's
  // controlling terminal, so a typed Ctrl-C character would not raise SIGINT.
  void Signal(int sig) { ::kill(pid_, sig); }

  // Waits until stdout holds `text`; false after `limit`.
  bool WaitForOutput(std::string_view text, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      // The whole file is read again on each pass, so text that arrives in several writes is still
      // found.
      if (Out().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // The exit status, or -1 when it did not exit by itself within `limit`.
  int Wait(std::chrono::milliseconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
      // waitpid() has no time limit of its own, so it is polled without blocking, and 0 means the
      // child is still running. Success reaps the child, so Wait() is meant to be called once per
      // run.
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) break;
      if (std::chrono::steady_clock::now() >= end) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        waited_ = true;
        return -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    waited_ = true;
    // Death by signal is reported the way shells do it: SIGINT, number 2, gives 130, which a test
    // can tell from an ordinary exit with 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // A file that cannot be read counts as empty output.
  std::string Out() const { return tavrin::fs::ReadFile(outPath_).value_or(""); }
  std::string Err() const { return tavrin::fs::ReadFile(errPath_).value_or(""); }

 private:
  std::filesystem::path outPath_, errPath_;
  int master_ = -1, inFd_ = -1;
  pid_t pid_ = -1;
  bool waited_ = false;
};

class LoginE2E : public ::testing::Test {
 protected:
  tavrin::testsupport::TempHome home;
  FakeGateway gw;

  std::map<std::string, std::string> env() const {
    // No browser is started (SSH session), and the gateway is the fake one.
    return {{"TAVRIN_BASE_URL", gw.baseURL() + "/v1"}, {"SSH_TTY", "/dev/pts/9"}};
  }
  void deviceAnswers(int interval) {
    gw.On("POST", "/api/ide-auth/device",
          Reply::Json(200, R"({"device_code":"dev-1","user_code":"WXYZ-1234","verification_uri":")" + gw.baseURL() +
                               R"(/device","verification_uri_complete":")" + gw.baseURL() +
                               R"(/device?user_code=WXYZ-1234","expires_in":600,"interval":)" +
                               std::to_string(interval) + "}"));
  }
};

TEST_F(LoginE2E, DeviceSignInOnATerminalThenLogout) {
  deviceAnswers(1);
  gw.OnSequence("POST", "/api/ide-auth/token",
                {Reply::Json(400, R"({"error":"authorization_pending"})"),
                 Reply::Json(200, R"({"access_token":")" + kToken + R"(","token_type":"Bearer","expires_in":3600,)"
                                  R"("api_base_url":")" + gw.baseURL() + R"(/v1"})")});
  gw.On("POST", "/api/ide-auth/revoke", Reply::Json(200, "{}"));
  {
    Tavrin login(home, {"login"}, env(), true);
    EXPECT_EQ(login.Wait(), 0) << login.Err();
    EXPECT_EQ(login.Out(), "Open this URL to finish signing in:\n" + gw.baseURL() +
                               "/device?user_code=WXYZ-1234\n\nYour code: WXYZ-1234\n");
    EXPECT_EQ(login.Err(), "login successful\n");
  }
  auto stored = home.ReadCredentials().value_or("");
  EXPECT_NE(stored.find(R"("token":")" + kToken + "\""), std::string::npos) << stored;
  EXPECT_NE(stored.find(R"("base_url":")" + gw.baseURL() + "/v1\""), std::string::npos) << stored;
  // The first poll is answered with authorization_pending and the second with the token, so two
  // requests show that login kept polling after the first answer.
  EXPECT_EQ(gw.Count("/api/ide-auth/token"), 2u);

  Tavrin logout(home, {"logout"}, env(), false);
  EXPECT_EQ(logout.Wait(), 0);
  EXPECT_EQ(logout.Err(), "logged out\n");
  EXPECT_FALSE(home.ReadCredentials().has_value());
  auto revokes = gw.Requests("/api/ide-auth/revoke");
  ASSERT_EQ(revokes.size(), 1u);
  EXPECT_EQ(revokes[0].header("Authorization"), "Bearer " + kToken);
}

TEST_F(LoginE2E, CtrlCWhileWaitingEndsWithLoginCancelled) {
  deviceAnswers(60);
  gw.On("POST", "/api/ide-auth/token", Reply::Json(400, R"({"error":"authorization_pending"})"));
  Tavrin login(home, {"login"}, env(), true);
  ASSERT_TRUE(login.WaitForOutput("Your code: WXYZ-1234\n")) << login.Err();
  std::this_thread::sleep_for(100ms);
  const auto signalled = std::chrono::steady_clock::now();
  login.Signal(SIGINT);
  EXPECT_EQ(login.Wait(), 1);
  // The gateway asked for 60 seconds between polls, so ending within one second shows that the
  // signal interrupts the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 1s);
  EXPECT_EQ(login.Err(), "login cancelled\n");
  EXPECT_FALSE(home.ReadCredentials().has_value());
}

TEST_F(LoginE2E, KeyReplacingASessionAsksOnTheTerminal) {
  gw.On("GET", "/v1/models", Reply::Json(200, R"({"data":[]})"));
  gw.On("POST", "/api/ide-auth/revoke", Reply::Json(200, "{}"));
  home.WriteCredentials(R"({"base_url":")" + gw.baseURL() + R"(/v1","session":{"token":")" + kToken +
                        R"(","client_id":"tavrinhq-cli","device_label":"x","console_origin":")" + gw.baseURL() +
                        R"("}})");
  Tavrin login(home, {"login", "--key", kKey}, env(), true);
  // The answer may be typed before the prompt appears, since the terminal holds the line until the
  // program reads it.
  login.Type("y\n");
  EXPECT_EQ(login.Wait(), 0) << login.Err();
  // No line break follows the prompt here: the echo of the typed answer goes to the terminal, not
  // to the stderr file.
  EXPECT_EQ(login.Err(),
            "note: this replaces your device session and revokes it.\n"
            "Replace the stored device session with this API key? [y/N] login successful\n");
  EXPECT_EQ(home.ReadCredentials(), R"({"api_key":")" + kKey + R"(","base_url":")" + gw.baseURL() + R"(/v1"})");
  ASSERT_EQ(gw.Count("/api/ide-auth/revoke"), 1u);
  // The revocation must carry the old session's token, not the key that replaces it.
  EXPECT_EQ(gw.Requests("/api/ide-auth/revoke")[0].header("Authorization"), "Bearer " + kToken);
}

TEST_F(LoginE2E, PipedKey) {
  gw.On("GET", "/v1/models", Reply::Json(200, R"({"data":[]})"));
  {
    Tavrin login(home, {"login"}, env(), false);
    login.Type(kKey + "\nignored second line\n");
    // Closing the only writing end gives the child end of file after the two lines.
    login.CloseInput();
    EXPECT_EQ(login.Wait(), 0) << login.Err();
    EXPECT_EQ(login.Err(), "login successful\n");
  }
  EXPECT_EQ(home.ReadCredentials(), R"({"api_key":")" + kKey + R"(","base_url":")" + gw.baseURL() + R"(/v1"})");
  EXPECT_EQ(gw.Requests("/v1/models").at(0).header("Authorization"), "Bearer " + kKey);

  Tavrin empty(home, {"login"}, env(), false);
  empty.CloseInput();
  EXPECT_EQ(empty.Wait(), 1);
  EXPECT_NE(empty.Err().find("login failed: no API key found on stdin"), std::string::npos) << empty.Err();
}

}  // namespace
