// The tavrin-devgateway executable as scripts use it: the start-up line on
// stdout, flag errors, and a clean stop on SIGTERM and SIGINT.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "secrets.hpp"

// POSIX leaves this declaration to the program. Passing it to posix_spawn gives the child the
// environment of the test process.
extern char** environ;

namespace tavrin::devgateway {
namespace {

// A running child with its stdout and stderr on pipes.
class Child {
 public:
  // Errors are not thrown: if a pipe or the spawn fails, pid_ stays or becomes -1 and Started()
  // reports it. O_CLOEXEC keeps the original pipe ends out of the child, while the duplicates on
  // descriptors 1 and 2 do not carry that flag and survive the exec.
  explicit Child(const std::vector<std::string>& args) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv;
    std::string exe = TAVRIN_DEVGATEWAY_EXE;
    argv.push_back(exe.data());
    // argv needs mutable char pointers, so the arguments are copied; the copy and exe must stay
    // alive until posix_spawn returns.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its write ends. While one stays open, reading the pipe would not
    // reach end of file, and Stderr() and Stdout() would block after the child had exited.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    // A reaped pid may already belong to another process, so the kill is limited to a child that
    // Wait() has not collected.
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }

  bool Started() const { return pid_ > 0; }
  // Call this only once Started() is true, since kill() with a pid of -1 addresses every process
  // the caller may signal.
  void Signal(int sig) { kill(pid_, sig); }

  // Reads stdout until a full line arrives; empty after 20 seconds.
  std::string FirstLine() {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      // Waiting in slices of 200 ms lets the loop look at the deadline again even if the child
      // stays silent.
      if (poll(&p, 1, 200) <= 0) continue;
      char c;
      // Reading one byte at a time leaves whatever follows the newline in the pipe for Stdout().
      // End of file before a newline discards the partial line and returns "".
      if (read(out_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line.push_back(c);
    }
    return "";
  }

  // Waits for the exit (20 seconds at most) and returns the exit status,
  // or -1 for a child that did not exit normally in time.
  int Wait() {
    // 2000 rounds of 10 ms make the 20 seconds. On a timeout the child is left unreaped, and the
    // destructor then kills and collects it.
    for (int i = 0; i < 2000; ++i) {
      int status = 0;
      pid_t got = waitpid(pid_, &status, WNOHANG);
      if (got == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10000);
    }
    return -1;
  }

  // Everything the child wrote on stderr; call after Wait.
  std::string Stderr() {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(err_, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    return text;
  }
  // Returns only what FirstLine() has not consumed, and like Stderr() it blocks until the child
  // has closed its end.
  std::string Stdout() {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(out_, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    return text;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int out_ = -1;
  int err_ = -1;
};

TEST(Executable, PrintsItsAddressServesAndStopsCleanly) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    // Port 0 lets the system choose a free port, so the real number has to be taken from the
    // start-up line.
    Child child({"--port", "0", "--usage=byok", "--auto-approve"});
    ASSERT_TRUE(child.Started());
    const std::string line = child.FirstLine();
    const std::string prefix = "listening on http://127.0.0.1:";
    ASSERT_TRUE(line.starts_with(prefix)) << line;
    const int port = std::stoi(line.substr(prefix.size()));
    ASSERT_GT(port, 0);

    httplib::Client client("127.0.0.1", port);
    auto res = client.Get("/v1/usage", {{"Authorization", "Bearer " + std::string(kDemoKey)}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_NE(res->body.find("\"byok\""), std::string::npos);

    child.Signal(sig);
    // A process killed by the signal's default action would give -1 here, so 0 shows that the
    // program handled the signal and exited by itself.
    EXPECT_EQ(child.Wait(), 0);
    const std::string err = child.Stderr();
    EXPECT_NE(err.find("tavrin login --key " + std::string(kDemoKey)), std::string::npos) << err;
    EXPECT_NE(err.find("GET /v1/usage 200 tvk_…00"), std::string::npos) << err;
    EXPECT_NE(err.find("stopped"), std::string::npos) << err;
  }
}

TEST(Executable, RejectsBadFlagsWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The switch --auto-approve takes no value, so "--auto-approve=yes" is rejected as a whole,
  // whereas "--usage" accepts its value after a space here and after an equals sign in the test
  // above.
  const Case cases[] = {
      {{"--port"}, "flag needs an argument: --port"},
      {{"--port", "70000"}, "invalid port \"70000\""},
      {{"--port", "12x"}, "invalid port \"12x\""},
      {{"--usage", "gold"}, "invalid usage view \"gold\""},
      {{"--interval", "0"}, "invalid interval \"0\""},
      {{"--auto-approve=yes"}, "unknown argument \"--auto-approve=yes\""},
      {{"serve"}, "unknown argument \"serve\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Child child(c.args);
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Wait(), 2);
    const std::string err = child.Stderr();
    EXPECT_NE(err.find("tavrin-devgateway: " + c.message), std::string::npos) << err;
    EXPECT_NE(err.find("Usage: tavrin-devgateway"), std::string::npos) << err;
    EXPECT_EQ(child.Stdout(), "");
  }
  // Help that was asked for goes to stdout with status 0; after a bad flag the same usage text
  // goes to stderr and stdout stays empty.
  Child help({"--help"});
  EXPECT_EQ(help.Wait(), 0);
  EXPECT_TRUE(help.Stdout().starts_with("Usage: tavrin-devgateway"));
}

TEST(Executable, PortInUseFailsWithStatusOne) {
  // A listening socket holds the port (a merely bound one would not stop
  // a second bind with SO_REUSEADDR).
  int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still zero, so bind picks a free one and getsockname reads it back.
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int port = ntohs(addr.sin_port);
  Child child({"--port", std::to_string(port)});
  ASSERT_TRUE(child.Started());
  // Status 1 separates a failure to listen from the status 2 used for bad flags.
  EXPECT_EQ(child.Wait(), 1);
  EXPECT_NE(child.Stderr().find("cannot listen on 127.0.0.1:" + std::to_string(port)), std::string::npos);
  EXPECT_EQ(child.Stdout(), "");
  close(holder);
}

}  // namespace
}  // namespace tavrin::devgateway
