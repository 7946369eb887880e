// HTTP(S) requests over libcurl, kept behind this one header: no libcurl type
// leaks out, and the library is loaded at the first request, so commands that
// never reach the network never pay for it.
//
// Redirects are never followed: a 3xx answer comes back as it is, unread.
// Bodies are read only up to the request's cap; a server cannot make the
// program hold more. The system CA store and the usual proxy variables
// (HTTPS_PROXY, NO_PROXY, ...) apply; CURL_CA_BUNDLE, SSL_CERT_FILE and
// SSL_CERT_DIR choose other certificate authorities (base/tls_trust.hpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace tavrin::http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;  // sent when non-empty (or when the method is POST)
  // Bytes of a 2xx body kept; the transfer stops after them.
  std::size_t maxBody = 1 << 20;
  // Bytes of any other body kept (a 3xx body is never read).
  std::size_t maxErrorBody = 8192;
  // When set, a 2xx body goes here piece by piece as it arrives instead of
  // into Response::body, so a large document can be decoded without being
  // held whole. The cap still holds: past maxBody bytes the transfer stops
  // and the response is marked truncated.
  std::function<void(std::string_view)> onBody;
};

struct Response {
  int status = 0;
  std::vector<Header> headers;  // of the final (only) response
  std::string body;             // at most the request's cap
  bool truncated = false;       // the server had more than the cap

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

// Carries one request to the server and back: libcurl in the program, a
// scripted stand-in in tests. Called only with a request the client has
// already checked (method, header names and values).
class Transport {
 public:
  virtual ~Transport() = default;
  // `limit` is the nearer of the client's own limit and the context's
  // deadline (nullopt: none). Failures carry the request's Title as their
  // prefix, as Client::Do describes.
  virtual Result<Response> RoundTrip(const Context& ctx, const Request& req,
                                     std::optional<std::chrono::milliseconds> limit) = 0;
};

// The libcurl transport with a connection cache of its own. Cheap: the
// library is loaded at the first request, not here.
std::shared_ptr<Transport> NewCurlTransport();

// How errors name a request: `Get "URL"` with the method in title case and
// the URL's user information and query redacted.
std::string Title(const Request& req);

// A client is a cheap value: copies share one transport (and so one
// connection cache), so the requests of one command reuse their connection.
// Safe to use from several threads at once.
class Client {
 public:
  // A client over a fresh NewCurlTransport().
  Client();
  explicit Client(std::shared_ptr<Transport> transport);

  // Overall limit for each request made through this copy; zero = none.
  // The context's deadline applies as well, whichever comes first.
  std::chrono::milliseconds timeout{0};

  // Runs the request. Transport failures (refused, TLS, timeout,
  // cancellation) are errors naming the request (Title) with libcurl's own
  // message, never a header. When the context's deadline or the
  // client's timeout passes, the error wraps ErrDeadlineExceeded; when the
  // context is cancelled, ErrCanceled. A header name or method that is not a
  // token, a header value holding CR, LF or NUL, and a scheme other than
  // http/https fail before anything is sent. Fails as well when the library
  // cannot be loaded.
  Result<Response> Do(const Context& ctx, const Request& req) const;

 private:
  std::shared_ptr<Transport> transport_;
};

}  // namespace tavrin::http
