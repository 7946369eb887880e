// A real HTTP server on 127.0.0.1 that plays the gateway and its console in
// tests. Each test starts its own (ephemeral port), programs the answers per
// method and path, runs the code under test against baseURL(), and then looks
// at what arrived. The server stops when the object dies, promptly even when
// an answer is still being delayed, dripped or held back. While it runs,
// NO_PROXY / no_proxy also name 127.0.0.1 and localhost, so a proxy set in
// the environment is bypassed.
//
//   FakeGateway gw;
//   gw.On("GET", "/v1/me", Reply::Json(200, R"({"email":"a@b.c"})"));
//   ... code under test with gw.baseURL() + "/v1" ...
//   EXPECT_EQ(gw.Requests("/v1/me").at(0).header("Authorization"), "Bearer tvk_x");
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::testsupport {

// One request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // the raw text after "?", "" when there was none
  // Sorted by name; the server library drops headers with empty values.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int remotePort = 0;  // the client's port: equal ports mean a reused connection

  // The first header of that name (case-insensitive), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
  // A decoded query parameter, or nullopt.
  std::optional<std::string> queryParam(std::string_view name) const;
  // A decoded field of an application/x-www-form-urlencoded body, or nullopt.
  std::optional<std::string> formField(std::string_view name) const;
};

// One programmed answer.
struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers
  // Wait this long before answering (ends early when the server stops).
  std::chrono::milliseconds delay{0};
  // Never answer: hold the request until the client gives up or the server
  // stops. For deadline tests.
  bool hang = false;
  // When non-zero, send the body in chunks of `dripBytes` bytes with this
  // pause between them (chunked encoding), and after the last chunk keep the
  // response open forever when `hang` is also set. For slow-server tests.
  std::chrono::milliseconds dripInterval{0};
  std::size_t dripBytes = 1;

  // A JSON answer.
  static Reply Json(int status, std::string body);
  // A plain-text (or any type) answer.
  static Reply Text(int status, std::string body, std::string contentType = "text/plain");
  // A redirect to `location` (302 unless given).
  static Reply Redirect(std::string location, int status = 302);
  // An answer that never comes.
  static Reply Hang();
};

// Computes the answer from the request; runs on a server thread.
using Handler = std::function<Reply(const RecordedRequest&)>;

class FakeGateway {
 public:
  // Starts listening on 127.0.0.1 on a free port; when no port can be bound
  // the test fails (ADD_FAILURE, so it runs on) and port() is 0.
  FakeGateway();
  // Stops the server; requests still in flight are cut off.
  ~FakeGateway();
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  // "http://127.0.0.1:PORT", without a trailing slash.
  std::string baseURL() const;
  int port() const;

  // Programs `method` + `path` (exact path, query ignored; method "*"
  // matches any method; a path ending in "*" matches by prefix). A later
  // call for the same method and path replaces the earlier one. Requests
  // that match nothing get 404 {"error":"not found"} and are recorded too.
  void On(std::string method, std::string path, Reply reply);
  // Answers in order, the last one repeating once the others are used up.
  void OnSequence(std::string method, std::string path, std::vector<Reply> replies);
  // Answers with whatever `handler` returns.
  void OnHandler(std::string method, std::string path, Handler handler);

  // Every request received so far, in arrival order (copies).
  std::vector<RecordedRequest> Requests() const;
  // Those whose path equals `path`.
  std::vector<RecordedRequest> Requests(std::string_view path) const;
  // How many requests for `path` arrived.
  std::size_t Count(std::string_view path) const;
  // Waits up to `timeout` until at least `n` requests arrived in total;
  // true when they did.
  bool WaitForRequests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Stops the server now (the destructor does it too); afterwards requests
  // are refused. Safe to call twice.
  void Stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::testsupport
