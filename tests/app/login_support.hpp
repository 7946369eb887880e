// Shared pieces of the sign-in and sign-out tests: a temporary home with a
// fake gateway that also plays the console, a clock that the poll loop
// advances instead of waiting, and an input stream over a descriptor (for
// pseudo-terminals).
#pragma once

#include <gtest/gtest.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <istream>
#include <mutex>
#include <streambuf>
#include <string>
#include <vector>

#include <functional>
#include <memory>

#include "app/command_env.hpp"
#include "app/deviceflow.hpp"
#include "app/signin.hpp"
#include "base/http.hpp"
#include "gateway/client.hpp"
#include "support/capture.hpp"
#include "support/fake_gateway.hpp"
#include "support/temp_home.hpp"
#include "support/test_env.hpp"

namespace tavrin::app::logintest {

// A pipe as two descriptors (Windows: the CRT's, binary).
#ifdef _WIN32
inline int makePipe(int fds[2]) { return ::_pipe(fds, 4096, _O_BINARY); }
#else
inline int makePipe(int fds[2]) { return ::pipe(fds); }
#endif

using testsupport::FakeGateway;
using testsupport::Reply;

// A session token of the accepted form: "tvs_" and `n` copies of `c`.
inline std::string sessionToken(char c = 'a', std::size_t n = 40) { return "tvs_" + std::string(n, c); }

// A live API key of the accepted form.
inline std::string liveKey(char c = 'k') { return "tvk_live_" + std::string(24, c); }

// A fake clock: nowFunc() reads it; sleepFunc() advances it and records the
// wait instead of waiting.
struct FakeClock {
  std::mutex mu;
  WallTime now{std::chrono::system_clock::time_point(std::chrono::seconds(1714557600)),  // 2024-05-01T10:00:00Z
               std::chrono::seconds(0)};
  std::vector<std::chrono::milliseconds> sleeps;

  std::function<WallTime()> nowFunc() {
    return [this] {
      std::lock_guard<std::mutex> lock(mu);
      return now;
    };
  }
  std::function<void(std::chrono::milliseconds)> sleepFunc() {
    return [this](std::chrono::milliseconds d) {
      std::lock_guard<std::mutex> lock(mu);
      sleeps.push_back(d);
      now.At += d;
    };
  }
};

// Reads a file descriptor byte by byte, so nothing beyond what was consumed
// is taken from it. Does not own the descriptor.
class FdBuf : public std::streambuf {
 public:
  explicit FdBuf(int fd) : fd_(fd) {}

 protected:
  int_type underflow() override {
    ssize_t n;
    do n = ::read(fd_, &ch_, 1);
    while (n < 0 && errno == EINTR);
    if (n != 1) return traits_type::eof();
    setg(&ch_, &ch_, &ch_ + 1);
    return traits_type::to_int_type(ch_);
  }

 private:
  int fd_;
  char ch_ = 0;
};

class FdStream : public std::istream {
 public:
  explicit FdStream(int fd) : std::istream(nullptr), buf_(fd) { rdbuf(&buf_); }

 private:
  FdBuf buf_;
};

// A temporary home and a fake gateway/console on 127.0.0.1.
class SignInTest : public ::testing::Test {
 protected:
  testsupport::TempHome home;
  FakeGateway gw;
  http::Client client = gateway::NewHTTPClient();

  // A command environment on the fake gateway and the temporary home:
  // TAVRIN_BASE_URL names the gateway, requests reach it, the credentials
  // file is the home's, standard input holds `stdinText`, and a revocation
  // may take 5 seconds.
  std::unique_ptr<testsupport::TestEnv> newEnv(std::string stdinText = "") const {
    auto t = std::make_unique<testsupport::TestEnv>();
    t->vars() = home.env();
    t->vars()["TAVRIN_BASE_URL"] = gatewayBase();
    t->env.http = client;
    t->env.credentials = credentials::Store(home.configDir());
    t->env.timeouts.revoke = std::chrono::seconds(5);
    t->SetInput(std::move(stdinText));
    return t;
  }
  // The credentials file of the temporary home.
  credentials::Store store() const { return credentials::Store(home.configDir()); }
  // `command` in a fresh newEnv(stdinText): its status and what it wrote.
  testsupport::Captured run(const std::function<int(CommandEnv&)>& command, std::string stdinText = "") const {
    auto t = newEnv(std::move(stdinText));
    const int status = command(t->env);
    return {status, t->out(), t->err()};
  }

  // The gateway base URL the tests sign in to.
  std::string gatewayBase() const { return gw.baseURL() + "/v1"; }
  // The console the fake gateway plays (derived from gatewayBase()).
  std::string console() const { return gw.baseURL(); }

  // A stored device session issued by the fake console.
  std::string sessionFile(const std::string& token, const std::string& extra = "") const {
    return R"({"base_url":")" + gatewayBase() + R"(",)" + extra + R"("session":{"token":")" + token +
           R"(","client_id":"tavrinhq-cli","device_label":"tavrin on old","console_origin":")" + console() +
           R"("}})";
  }

  std::size_t revokeCount() const { return gw.Count("/api/ide-auth/revoke"); }
  std::vector<std::string> revokedBearers() const {
    std::vector<std::string> out;
    for (const auto& r : gw.Requests("/api/ide-auth/revoke")) out.push_back(r.header("Authorization").value_or(""));
    return out;
  }
};

}  // namespace tavrin::app::logintest
