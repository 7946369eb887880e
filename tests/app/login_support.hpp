// Shared pieces of the sign-in and sign-out tests: a gateway that also plays
// the console, answered by a scripted transport (no socket), a configuration
// folder of their own (no home folder), a clock that the poll loop advances
// instead of waiting, and an input stream over a descriptor (for
// pseudo-terminals).
#pragma once

#include <gtest/gtest.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <vector>

#include "app/command_env.hpp"
#include "app/deviceflow.hpp"
#include "app/signin.hpp"
#include "base/format.hpp"
#include "base/http.hpp"
#include "support/capture.hpp"
#include "support/fake_gateway.hpp"
#include "support/fake_transport.hpp"
#include "support/temp_home.hpp"
#include "support/test_env.hpp"

namespace tavrin::app::logintest {

// A pipe as two descriptors (Windows: the CRT's, binary).
#ifdef _WIN32
inline int MakePipe(int fds[2]) { return ::_pipe(fds, 4096, _O_BINARY); }
#else
inline int MakePipe(int fds[2]) { return ::pipe(fds); }
#endif

using testsupport::Captured;
using testsupport::RecordedRequest;
using testsupport::Reply;

// Every server the tests' requests can reach, by origin; a request for any
// other origin fails as an unreachable host does.
class Network final : public http::Transport {
 public:
  void Add(std::string origin, std::shared_ptr<testsupport::FakeTransport> server) {
    std::lock_guard lock(mu_);
    servers_[std::move(origin)] = std::move(server);
  }
  Result<http::Response> RoundTrip(const Context& ctx, const http::Request& req,
                                   std::optional<std::chrono::milliseconds> limit) override {
    std::shared_ptr<testsupport::FakeTransport> server;
    {
      std::lock_guard lock(mu_);
      for (const auto& [origin, s] : servers_)
        if (req.url.starts_with(origin) && (req.url.size() == origin.size() || req.url[origin.size()] == '/'))
          server = s;
    }
    if (!server) return Fail(Errorf("%s: could not resolve host", http::Title(req)));
    return server->RoundTrip(ctx, req, limit);
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<testsupport::FakeTransport>> servers_;
};

// One server on the network, answering as programmed per method and path,
// with the loopback fake gateway's answers and records, so a test reads the
// same either way.
class ScriptedServer {
 public:
  ScriptedServer(Network& net, std::string origin) : origin_(std::move(origin)) { net.Add(origin_, transport_); }

  // "https://host", without a trailing slash.
  std::string baseURL() const { return origin_; }

  // Reply::Hang never answers; its other timing fields are ignored.
  void On(std::string method, std::string path, Reply reply) {
    if (reply.hang) return transport_->OnHang(std::move(method), std::move(path));
    transport_->On(std::move(method), std::move(path), response(reply));
  }
  // Answers in order, the last one repeating once the others are used up.
  void OnSequence(std::string method, std::string path, std::vector<Reply> replies) {
    auto next = std::make_shared<std::size_t>(0);
    OnHandler(std::move(method), std::move(path), [replies = std::move(replies), next](const RecordedRequest&) {
      const Reply& r = replies.at(std::min(*next, replies.size() - 1));
      ++*next;
      return r;
    });
  }
  void OnHandler(std::string method, std::string path, std::function<Reply(const RecordedRequest&)> handler) {
    transport_->OnHandler(std::move(method), std::move(path),
                          [handler = std::move(handler)](const Context&, const http::Request& req)
                              -> Result<http::Response> { return response(handler(recorded(req))); });
  }

  std::vector<RecordedRequest> Requests() const { return recordedAll(transport_->Requests()); }
  std::vector<RecordedRequest> Requests(std::string_view path) const {
    return recordedAll(transport_->Requests(path));
  }
  std::size_t Count(std::string_view path) const { return transport_->Count(path); }

 private:
  static http::Response response(const Reply& r) {
    http::Response resp = testsupport::TypedReply(r.status, r.contentType, r.body);
    for (const auto& [name, value] : r.headers) resp.headers.push_back({name, value});
    return resp;
  }
  // As the server library records it: the query apart, headers sorted by
  // name and those with empty values dropped.
  static RecordedRequest recorded(const http::Request& req) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = testsupport::URLPath(req.url);
    if (const std::size_t q = req.url.find('?'); q != std::string::npos)
      rec.query = req.url.substr(q + 1, req.url.find('#', q) - q - 1);
    for (const http::Header& h : req.headers)
      if (!h.value.empty()) rec.headers.emplace_back(h.name, h.value);
    std::stable_sort(rec.headers.begin(), rec.headers.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    rec.body = req.body;
    return rec;
  }
  static std::vector<RecordedRequest> recordedAll(const std::vector<http::Request>& reqs) {
    std::vector<RecordedRequest> out;
    for (const http::Request& r : reqs) out.push_back(recorded(r));
    return out;
  }

  std::string origin_;
  std::shared_ptr<testsupport::FakeTransport> transport_ = std::make_shared<testsupport::FakeTransport>();
};

// The configuration folder of the sign-in tests: a temporary folder that no
// variable of the process names.
class ConfigFolder : public testsupport::TempDir {
 public:
  std::filesystem::path configDir() const { return path(); }
  std::filesystem::path credentialsPath() const { return path() / "tavrin" / "credentials.json"; }
  // Writes the credentials file (mode 0600 in a 0700 folder); returns its path.
  std::filesystem::path WriteCredentials(std::string_view json) const {
    std::error_code ec;
    std::filesystem::create_directories(path() / "tavrin", ec);
    std::filesystem::permissions(path() / "tavrin", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    return WriteFile(credentialsPath(), json, 0600);
  }
  std::optional<std::string> ReadCredentials() const { return ReadFile(credentialsPath()); }
};

// A session token of the accepted form: "tvs_" and `n` copies of `c`.
inline std::string SessionToken(char c = 'a', std::size_t n = 40) { return "tvs_" + std::string(n, c); }

// A live API key of the accepted form.
inline std::string LiveKey(char c = 'k') { return "tvk_live_" + std::string(24, c); }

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

// A configuration folder and a gateway/console reached through the
// scripted network.
class SignInTest : public ::testing::Test {
 protected:
  ConfigFolder config;
  std::shared_ptr<Network> network = std::make_shared<Network>();
  ScriptedServer gw{*network, "https://gateway.test"};

  // A command environment on the scripted gateway and the configuration
  // folder: TAVRIN_BASE_URL names the gateway, requests reach the network,
  // standard input holds `stdinText`, and a revocation may take 5 seconds.
  std::unique_ptr<testsupport::TestEnv> newEnv(std::string stdinText = "") const {
    auto t = std::make_unique<testsupport::TestEnv>();
    t->vars()["TAVRIN_BASE_URL"] = gatewayBase();
    t->env.http = http::Client(network);
    t->env.credentials = credentials::Store(config.configDir());
    t->env.timeouts.revoke = std::chrono::seconds(5);
    t->SetInput(std::move(stdinText));
    return t;
  }
  // The credentials file of the configuration folder.
  credentials::Store store() const { return credentials::Store(config.configDir()); }
  // `command` in a fresh newEnv(stdinText): its status and what it wrote.
  testsupport::Captured run(const std::function<int(CommandEnv&)>& command, std::string stdinText = "") const {
    auto t = newEnv(std::move(stdinText));
    const int status = command(t->env);
    return {status, t->out(), t->err()};
  }

  // The gateway base URL the tests sign in to.
  std::string gatewayBase() const { return gw.baseURL() + "/v1"; }
  // The console the gateway plays (derived from gatewayBase()).
  std::string console() const { return gw.baseURL(); }

  // A stored device session issued by that console.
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
