#include "fake_gateway.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "loopback_server.hpp"
#include "temp_home.hpp"

namespace tavrin::testsupport {

namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The decoded value of `name` in an "a=1&b=2" list.
std::optional<std::string> FindField(std::string_view list, std::string_view name) {
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find('&', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view pair = list.substr(start, end - start);
    std::size_t eq = pair.find('=');
    std::string key = httplib::detail::decode_url(std::string(pair.substr(0, eq)), true);
    if (!pair.empty() && key == name) {
      return eq == std::string_view::npos ? std::string()
                                          : httplib::detail::decode_url(std::string(pair.substr(eq + 1)), true);
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Headers httplib adds on its own for handlers; not part of what the client sent.
bool IsServerAddedHeader(std::string_view name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

struct Route {
  std::string method;
  std::string path;
  std::vector<Reply> replies;  // used when no handler
  std::size_t next = 0;
  Handler handler;

  bool Matches(const std::string& m, const std::string& p) const {
    if (method != "*" && method != m) return false;
    if (!path.empty() && path.back() == '*') return p.starts_with(std::string_view(path).substr(0, path.size() - 1));
    return path == p;
  }
  // Exact paths beat prefixes, longer prefixes beat shorter ones, a named
  // method beats "*".
  std::size_t Rank() const {
    bool prefix = !path.empty() && path.back() == '*';
    return (prefix ? 0 : 1'000'000) + path.size() * 2 + (method == "*" ? 0 : 1);
  }
};

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (EqualFold(k, name)) return v;
  return std::nullopt;
}

std::optional<std::string> RecordedRequest::queryParam(std::string_view name) const {
  return FindField(query, name);
}

std::optional<std::string> RecordedRequest::formField(std::string_view name) const {
  return FindField(body, name);
}

Reply Reply::Json(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::Text(int status, std::string body, std::string contentType) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.contentType = std::move(contentType);
  return r;
}

Reply Reply::Redirect(std::string location, int status) {
  Reply r;
  r.status = status;
  r.contentType = "text/html";
  r.body = "<a href=\"" + location + "\">moved</a>";
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

Reply Reply::Hang() {
  Reply r;
  r.hang = true;
  return r;
}

struct FakeGateway::Impl {
  ScopedEnv noProxy;  // declared first: restored after the server is gone
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mu;
  mutable std::condition_variable cv;  // signals a new request or the stop
  bool stopping = false;
  std::vector<RecordedRequest> requests;
  std::vector<Route> routes;

  // Sleeps `d`, or less when the server stops; true when it stopped.
  bool WaitStop(std::chrono::milliseconds d) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, d, [&] { return stopping; });
  }
  void WaitStopForever() {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return stopping; });
  }

  void AddRoute(Route r) {
    std::lock_guard lk(mu);
    for (Route& old : routes) {
      if (old.method == r.method && old.path == r.path) {
        old = std::move(r);
        return;
      }
    }
    routes.push_back(std::move(r));
  }

  static RecordedRequest Record(const httplib::Request& req) {
    RecordedRequest r;
    r.method = req.method;
    std::size_t q = req.target.find('?');
    r.path = req.target.substr(0, q);
    if (q != std::string::npos) r.query = req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers)
      if (!IsServerAddedHeader(k)) r.headers.emplace_back(k, v);
    r.body = req.body;
    r.remotePort = req.remote_port;
    return r;
  }

  // Picks the answer for a recorded request (handlers run outside the lock).
  Reply Answer(const RecordedRequest& r) {
    Handler handler;
    {
      std::lock_guard lk(mu);
      Route* best = nullptr;
      for (Route& route : routes)
        if (route.Matches(r.method, r.path) && (!best || route.Rank() > best->Rank())) best = &route;
      if (!best) return Reply::Json(404, R"({"error":"not found"})");
      if (!best->handler) {
        if (best->replies.empty()) return Reply::Json(404, R"({"error":"not found"})");
        Reply reply = best->replies[std::min(best->next, best->replies.size() - 1)];
        if (best->next < best->replies.size()) ++best->next;
        return reply;
      }
      handler = best->handler;
    }
    return handler(r);
  }

  void Serve(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec = Record(req);
    {
      std::lock_guard lk(mu);
      requests.push_back(rec);
    }
    cv.notify_all();
    Reply reply = Answer(rec);

    if (reply.delay.count() > 0 && WaitStop(reply.delay)) return;
    if (reply.hang && reply.dripInterval.count() == 0) {
      WaitStopForever();
      return;
    }
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    if (reply.dripInterval.count() == 0) {
      // A real server sends no body with these; one sent anyway would stay
      // in a kept-alive connection and garble the next answer on it.
      if (reply.status == 204 || reply.status == 304 || (reply.status >= 100 && reply.status < 200)) return;
      res.set_content(reply.body, reply.contentType);
      return;
    }
    auto body = std::make_shared<std::string>(std::move(reply.body));
    const auto interval = reply.dripInterval;
    const std::size_t step = std::max<std::size_t>(1, reply.dripBytes);
    const bool hang = reply.hang;
    res.set_chunked_content_provider(
        reply.contentType, [this, body, interval, step, hang](std::size_t offset, httplib::DataSink& sink) {
          if (offset < body->size()) {
            if (WaitStop(interval)) return false;
            return sink.write(body->data() + offset, std::min(step, body->size() - offset));
          }
          if (hang) {
            // Keep the response open until the client leaves or we stop.
            while (!WaitStop(std::chrono::milliseconds(50)))
              if (!sink.is_writable()) return false;
            return false;
          }
          sink.done();
          return true;
        });
  }
};

FakeGateway::FakeGateway() : impl_(std::make_unique<Impl>()) {
  Impl* impl = impl_.get();
  // A proxy from the developer's environment must not sit between the code
  // under test and this server.
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* old = std::getenv(name);
    std::string list = "127.0.0.1,localhost";
    if (old && *old) list += std::string(",") + old;
    impl->noProxy.Set(name, list);
  }
  // Enough workers that a few held-back requests do not block the others.
  impl->server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  // Short keep-alive wait: a worker idles that long on a kept connection,
  // and stopping waits for idle workers.
  impl->server.set_keep_alive_timeout(1);
  impl->server.set_keep_alive_max_count(1000);
  auto serve = [impl](const httplib::Request& req, httplib::Response& res) { impl->Serve(req, res); };
  impl->server.Get(".*", serve);
  impl->server.Post(".*", serve);
  impl->server.Put(".*", serve);
  impl->server.Patch(".*", serve);
  impl->server.Delete(".*", serve);
  impl->server.Options(".*", serve);

  // Without it every answer written in two parts waits out the client's
  // delayed acknowledgement (about 40 ms a request).
  impl->server.set_tcp_nodelay(true);
  impl->port = ServeOnLoopback(impl->server, impl->thread, "fake gateway");
}

FakeGateway::~FakeGateway() { Stop(); }

void FakeGateway::Stop() {
  {
    std::lock_guard lk(impl_->mu);
    if (impl_->stopping && !impl_->thread.joinable()) return;
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeGateway::baseURL() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }
int FakeGateway::port() const { return impl_->port; }

void FakeGateway::On(std::string method, std::string path, Reply reply) {
  OnSequence(std::move(method), std::move(path), {std::move(reply)});
}

void FakeGateway::OnSequence(std::string method, std::string path, std::vector<Reply> replies) {
  Route r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.replies = std::move(replies);
  impl_->AddRoute(std::move(r));
}

void FakeGateway::OnHandler(std::string method, std::string path, Handler handler) {
  Route r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.handler = std::move(handler);
  impl_->AddRoute(std::move(r));
}

std::vector<RecordedRequest> FakeGateway::Requests() const {
  std::lock_guard lk(impl_->mu);
  return impl_->requests;
}

std::vector<RecordedRequest> FakeGateway::Requests(std::string_view path) const {
  std::lock_guard lk(impl_->mu);
  std::vector<RecordedRequest> out;
  for (const RecordedRequest& r : impl_->requests)
    if (r.path == path) out.push_back(r);
  return out;
}

std::size_t FakeGateway::Count(std::string_view path) const { return Requests(path).size(); }

bool FakeGateway::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(impl_->mu);
  return impl_->cv.wait_for(lk, timeout, [&] { return impl_->requests.size() >= n; });
}

}  // namespace tavrin::testsupport
