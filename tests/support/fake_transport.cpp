/*
 * Answers HTTP requests from a table of programmed routes, without a socket. RoundTrip records the
 * request and copies its route under the mutex, then, with the mutex released, hangs, calls the
 * handler or falls back to a 404, and finally cuts the body to the request's caps. Tests read the
 * record through copies, so they may do so while requests are running.
 */
#include "support/fake_transport.hpp"

#include <algorithm>

#include "base/format.hpp"
#include "base/text.hpp"

namespace tavrin::testsupport {

http::Response TypedReply(int status, std::string contentType, std::string body) {
  http::Response r;
  r.status = status;
  r.headers.push_back({"Content-Type", std::move(contentType)});
  r.body = std::move(body);
  return r;
}

http::Response JsonReply(int status, std::string body) {
  return TypedReply(status, "application/json", std::move(body));
}

std::string URLPath(std::string_view url) {
  std::size_t start = url.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  const std::size_t slash = url.find('/', start);
  if (slash == std::string_view::npos) return "/";
  std::string_view path = url.substr(slash);
  // Without a query or fragment the search gives npos and substr keeps the whole path.
  path = path.substr(0, path.find_first_of("?#"));
  return std::string(path);
}

void FakeTransport::On(std::string method, std::string path, http::Response reply) {
  OnHandler(std::move(method), std::move(path),
            [reply = std::move(reply)](const Context&, const http::Request&) -> Result<http::Response> {
              // Returns a copy, so one programmed reply serves any number of requests.
              return reply;
            });
}

void FakeTransport::OnHandler(std::string method, std::string path, Handler handler) {
  route(std::move(method), std::move(path), std::move(handler), false);
}

void FakeTransport::OnHang(std::string method, std::string path) {
  route(std::move(method), std::move(path), nullptr, true);
}

void FakeTransport::route(std::string method, std::string path, Handler handler, bool hang) {
  std::lock_guard lk(mu_);
  for (Route& r : routes_) {
    if (r.method == method && r.path == path) {
      // Both fields are overwritten, so a route that used to hang can be given an answer later,
      // and the other way round.
      r.handler = std::move(handler);
      r.hang = hang;
      return;
    }
  }
  routes_.push_back({std::move(method), std::move(path), std::move(handler), hang});
}

std::vector<http::Request> FakeTransport::Requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

std::vector<http::Request> FakeTransport::Requests(std::string_view path) const {
  std::vector<http::Request> out;
  // Requests() takes the lock itself, so holding mu_ here would deadlock. It returns a copy, which
  // makes moving entries out harmless to the record.
  for (http::Request& r : Requests())
    if (URLPath(r.url) == path) out.push_back(std::move(r));
  return out;
}

std::size_t FakeTransport::Count(std::string_view path) const { return Requests(path).size(); }

std::vector<std::optional<std::chrono::milliseconds>> FakeTransport::Limits() const {
  std::lock_guard lk(mu_);
  return limits_;
}

Result<http::Response> FakeTransport::RoundTrip(const Context& ctx, const http::Request& req,
                                                std::optional<std::chrono::milliseconds> limit) {
  Handler handler;
  bool hang = false;
  {
    std::lock_guard lk(mu_);
    requests_.push_back(req);
    limits_.push_back(limit);
    const std::string path = URLPath(req.url);
    // The loop runs on after a match, so the route added last wins: "*" added after "GET" for the
    // same path also answers GET. Replacing a route keeps its old place in this order.
    for (const Route& r : routes_) {
      if ((r.method == "*" || r.method == req.method) && r.path == path) {
        // Copied so that the handler runs without the lock and may itself call Requests() or On().
        handler = r.handler;
        hang = r.hang;
      }
    }
  }
  if (hang) {
    // A sleep cut short fails with its own error; one that runs its full length, an hour when
    // there is no limit, ends as a passed deadline.
    if (auto slept = ctx.Sleep(limit.value_or(std::chrono::hours(1))); !slept)
      return Fail(Errorf("%s: %w", http::Title(req), slept.error()));
    return Fail(Errorf("%s: %w", http::Title(req), ErrDeadlineExceeded));
  }
  Result<http::Response> got = handler ? handler(ctx, req) : JsonReply(404, R"({"error":"not found"})");
  if (!got) return got;
  const int s = got->status;
  // A 302 has a cap of 0, so any body it carries is dropped and marked truncated; a 404 is held to
  // maxErrorBody.
  const std::size_t cap = s >= 200 && s < 300 ? req.maxBody : s >= 300 && s < 400 ? 0 : req.maxErrorBody;
  if (got->body.size() > cap) {
    got->body.resize(cap);
    got->truncated = true;
  }
  // A streamed success body reaches the sink, not the response, as over a
  // real connection.
  if (s >= 200 && s < 300 && req.onBody) {
    // The cut comes first, so the sink gets at most maxBody bytes, in a single call, and none for
    // an empty body.
    if (!got->body.empty()) req.onBody(got->body);
    got->body.clear();
  }
  return got;
}

std::optional<std::string> HeaderOf(const http::Request& req, std::string_view name) {
  for (const http::Header& h : req.headers)
    if (text::EqualFold(h.name, name)) return h.value;
  return std::nullopt;
}

}  // namespace tavrin::testsupport
