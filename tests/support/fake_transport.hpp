// A scripted HTTP transport for unit tests of commands: answers programmed
// per method and path, every request recorded, no socket. Tests that need a
// real connection (the HTTP layer itself, what goes over the wire, the
// end-to-end suites) use the loopback FakeGateway instead.
//
//   auto transport = std::make_shared<FakeTransport>();
//   transport->On("GET", "/v1/me", JsonReply(200, R"({"user":{}})"));
//   http::Client client(transport);
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.hpp"

namespace tavrin::testsupport {

// An answer with one Content-Type header; JsonReply's is application/json.
http::Response TypedReply(int status, std::string contentType, std::string body);
http::Response JsonReply(int status, std::string body);

// The path of `url` (after the authority, before any query).
std::string URLPath(std::string_view url);

class FakeTransport final : public http::Transport {
 public:
  using Handler = std::function<Result<http::Response>(const Context&, const http::Request&)>;

  // Programs `method` + `path` (exact path, query ignored; method "*"
  // matches any). A later call for the same pair replaces the earlier one.
  // Requests that match nothing get 404 {"error":"not found"}.
  void On(std::string method, std::string path, http::Response reply);
  // Answers with whatever `handler` returns (an error stands for a
  // transport failure).
  void OnHandler(std::string method, std::string path, Handler handler);
  // Never answers: the request ends when its context ends or its limit
  // passes, and fails as the real transport then does.
  void OnHang(std::string method, std::string path);

  // Every request so far, in order; those for `path`; how many for `path`.
  std::vector<http::Request> Requests() const;
  std::vector<http::Request> Requests(std::string_view path) const;
  std::size_t Count(std::string_view path) const;
  // The limit each request was given (nullopt: none), in order.
  std::vector<std::optional<std::chrono::milliseconds>> Limits() const;

  // Keeps a body within the request's caps as the real transport does: a 2xx
  // body up to maxBody (handed to the request's onBody when it has one), a 3xx
  // body not at all, any other up to maxErrorBody.
  Result<http::Response> RoundTrip(const Context& ctx, const http::Request& req,
                                   std::optional<std::chrono::milliseconds> limit) override;

 private:
  struct Route {
    std::string method, path;
    Handler handler;
    bool hang = false;
  };
  void route(std::string method, std::string path, Handler handler, bool hang);

  mutable std::mutex mu_;
  std::vector<Route> routes_;
  std::vector<http::Request> requests_;
  std::vector<std::optional<std::chrono::milliseconds>> limits_;
};

// The value of the first header `name` of `req` (case-insensitive).
std::optional<std::string> HeaderOf(const http::Request& req, std::string_view name);

}  // namespace tavrin::testsupport
