#include "base/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cstring>
#include <mutex>

#include "base/format.hpp"
#include "base/http_load.hpp"
#include "base/tls_trust.hpp"

namespace tavrin::http {

namespace {

// The few libcurl functions we use, resolved from the shared library at the
// first request.
struct CurlApi {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* curl, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* curl);
  CURLcode (*easy_getinfo)(CURL* curl, CURLINFO info, ...);
  void (*easy_reset)(CURL* curl);
  void (*easy_cleanup)(CURL* curl);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
};

struct Loaded {
  CurlApi api{};
  std::optional<Error> err;
};

template <class F>
bool Resolve(void* lib, const char* name, F& out) {
  void* sym = detail::LibcurlSymbol(lib, name);
  if (!sym) return false;
  out = reinterpret_cast<F>(sym);
  return true;
}

Loaded LoadOnce() {
  Loaded l;
  auto opened = detail::OpenLibcurl();
  if (!opened) {
    l.err = opened.error();
    return l;
  }
  void* lib = *opened;
  // The library stays loaded for the life of the process.
  CurlApi& a = l.api;
  const bool ok = Resolve(lib, "curl_global_init", a.global_init) && Resolve(lib, "curl_easy_init", a.easy_init) &&
                  Resolve(lib, "curl_easy_setopt", a.easy_setopt) &&
                  Resolve(lib, "curl_easy_perform", a.easy_perform) &&
                  Resolve(lib, "curl_easy_getinfo", a.easy_getinfo) &&
                  Resolve(lib, "curl_easy_reset", a.easy_reset) &&
                  Resolve(lib, "curl_easy_cleanup", a.easy_cleanup) &&
                  Resolve(lib, "curl_easy_strerror", a.easy_strerror) &&
                  Resolve(lib, "curl_slist_append", a.slist_append) &&
                  Resolve(lib, "curl_slist_free_all", a.slist_free_all);
  if (!ok) {
    l.err = Errorf("load libcurl: missing function in the installed library");
    return l;
  }
  if (CURLcode rc = a.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    l.err = Errorf("initialise libcurl: %s", a.easy_strerror(rc));
  }
  return l;
}

// The loaded library, or why it could not be loaded.
Result<const CurlApi*> Curl() {
  // Loaded once, on first use, and kept for the process's life: libcurl
  // must not be cleaned up while another thread may still use it.
  static const Loaded* const loaded = new Loaded(LoadOnce());
  if (loaded->err) return Fail(*loaded->err);
  return &loaded->api;
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// RFC 9110 token characters: what a method or header name may hold.
bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (std::isalnum(c)) continue;
    if (!std::strchr("!#$%&'*+-.^_`|~", c) || c == 0) return false;
  }
  return true;
}

// A header value must not end the header line early: a CR, LF or NUL in it
// would let the value (often a user-typed secret) smuggle in more headers.
bool IsSafeHeaderValue(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// "Get", "Post", ... as error messages name the request.
std::string MethodTitle(std::string_view method) {
  std::string m(method);
  for (std::size_t i = 0; i < m.size(); ++i)
    m[i] = static_cast<char>(i == 0 ? std::toupper(static_cast<unsigned char>(m[i]))
                                    : std::tolower(static_cast<unsigned char>(m[i])));
  return m;
}

// The URL for messages: a password in it shows as "***", the way users
// know from other tools, so an error line never prints it.
std::string RedactedURL(std::string_view url) {
  std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  std::size_t start = scheme + 3;
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  std::string_view authority = url.substr(start, end - start);
  std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start + colon + 1));
  out += "***";
  out += url.substr(start + at);
  return out;
}

// State shared with libcurl's callbacks during one transfer.
struct Transfer {
  const Context* ctx = nullptr;
  const Request* req = nullptr;
  Response resp;
  int pendingStatus = 0;        // status line of the response whose headers arrive
  bool headersDone = false;     // the final response's headers are complete
  bool stoppedOnPurpose = false;  // we ended the transfer (redirect, cap)
  std::size_t streamed = 0;       // body bytes handed to Request::onBody
};

int StatusFromLine(std::string_view line) {
  // "HTTP/1.1 302 Found", "HTTP/2 200"
  std::size_t sp = line.find(' ');
  if (sp == std::string_view::npos || line.size() < sp + 4) return 0;
  int status = 0;
  for (std::size_t i = sp + 1; i < sp + 4; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return 0;
    status = status * 10 + (line[i] - '0');
  }
  return status;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new response begins (after a 1xx, say): forget the previous one.
    t->pendingStatus = StatusFromLine(line);
    t->resp.headers.clear();
    t->headersDone = false;
    return n;
  }
  // Trailers of a chunked body are not headers of the response.
  if (t->headersDone) return n;
  std::string_view trimmed = Trim(line);
  if (trimmed.empty()) {
    if (t->pendingStatus >= 100 && t->pendingStatus < 200) return n;  // interim answer
    t->resp.status = t->pendingStatus;
    t->headersDone = true;
    if (t->resp.status >= 300 && t->resp.status < 400) {
      // Nothing of a redirect's body is read: end the transfer here.
      t->stoppedOnPurpose = true;
      return 0;
    }
    return n;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t->resp.headers.empty()) {
    t->resp.headers.back().value += " ";
    t->resp.headers.back().value += trimmed;
    return n;
  }
  std::size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) return n;
  t->resp.headers.push_back({std::string(Trim(trimmed.substr(0, colon))), std::string(Trim(trimmed.substr(colon + 1)))});
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  const int status = t->resp.status;
  const bool success = status >= 200 && status < 300;
  const size_t cap = success ? t->req->maxBody : t->req->maxErrorBody;
  if (success && t->req->onBody) {
    const size_t room = cap - std::min(cap, t->streamed);
    const size_t take = std::min(n, room);
    t->streamed += take;
    // Nothing may unwind through libcurl: a sink that throws ends the
    // transfer as a failed write.
    try {
      if (take > 0) t->req->onBody(std::string_view(data, take));
    } catch (...) {
      return 0;
    }
    if (n <= room) return n;
    t->resp.truncated = true;
    t->stoppedOnPurpose = true;
    return 0;
  }
  if (t->resp.body.empty()) {
    // A declared length (within the cap) is room taken once, instead of a
    // large body being copied over and over as it grows.
    const std::optional<std::string> declared = t->resp.header("Content-Length");
    std::size_t length = 0;
    if (declared) {
      auto [end, ec] = std::from_chars(declared->data(), declared->data() + declared->size(), length);
      if (ec == std::errc() && end == declared->data() + declared->size()) t->resp.body.reserve(std::min(length, cap));
    }
  }
  const size_t room = cap - std::min(cap, t->resp.body.size());
  if (n <= room) {
    t->resp.body.append(data, n);
    return n;
  }
  // More than we keep: take what fits and stop reading.
  t->resp.body.append(data, room);
  t->resp.truncated = true;
  t->stoppedOnPurpose = true;
  return 0;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->ctx->Done() ? 1 : 0;
}

struct SlistDeleter {
  const CurlApi* api;
  void operator()(curl_slist* l) const {
    if (l) api->slist_free_all(l);
  }
};

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  for (const Header& h : headers)
    if (EqualFold(h.name, name)) return h.value;
  return std::nullopt;
}

// One libcurl easy handle kept for its connection cache, and fresh handles
// for requests that overlap the one using it.
class CurlTransport final : public Transport {
 public:
  Result<Response> RoundTrip(const Context& ctx, const Request& req,
                             std::optional<std::chrono::milliseconds> limit) override;
  ~CurlTransport() override {
    if (handle_) api_->easy_cleanup(handle_);
  }

 private:
  std::mutex mu_;
  CURL* handle_ = nullptr;  // kept between requests for its connection cache
  bool busy_ = false;
  const CurlApi* api_ = nullptr;  // for the destructor

  // The shared handle when it is free, else a handle of the caller's own
  // (`owned` true): concurrent requests never wait for one another.
  CURL* Acquire(const CurlApi* a, bool& owned) {
    {
      std::lock_guard lk(mu_);
      if (!busy_) {
        if (!handle_) {
          handle_ = a->easy_init();
          api_ = a;
        }
        if (handle_) {
          busy_ = true;
          owned = false;
          return handle_;
        }
      }
    }
    owned = true;
    return a->easy_init();
  }

  void Release(const CurlApi* a, CURL* h, bool owned) {
    // Reset drops every option and pointer into the finished request but
    // keeps the open connections.
    a->easy_reset(h);
    if (owned) {
      a->easy_cleanup(h);
      return;
    }
    std::lock_guard lk(mu_);
    busy_ = false;
  }
};

std::shared_ptr<Transport> NewCurlTransport() { return std::make_shared<CurlTransport>(); }

std::string Title(const Request& req) { return Format("%s %q", MethodTitle(req.method), RedactedURL(req.url)); }

Client::Client() : transport_(NewCurlTransport()) {}

Client::Client(std::shared_ptr<Transport> transport) : transport_(std::move(transport)) {}

Result<Response> Client::Do(const Context& ctx, const Request& req) const {
  if (auto err = ctx.Err()) return Fail(Errorf("%s: %w", Title(req), *err));
  if (!IsToken(req.method)) return Fail(Errorf("net/http: invalid method %q", req.method));
  for (const Header& h : req.headers) {
    if (!IsToken(h.name)) return Fail(Errorf("net/http: invalid header field name %q", h.name));
    // The value is left out of the message: it may be a secret.
    if (!IsSafeHeaderValue(h.value)) return Fail(Errorf("net/http: invalid header field value for %q", h.name));
  }

  // The nearer of the client's own limit and the context's deadline.
  std::optional<std::chrono::milliseconds> limit;
  if (timeout.count() > 0) limit = timeout;
  if (auto left = ctx.Remaining()) {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(*left);
    if (ms.count() <= 0) return Fail(Errorf("%s: %w", Title(req), ErrDeadlineExceeded));
    if (!limit || ms < *limit) limit = ms;
  }
  return transport_->RoundTrip(ctx, req, limit);
}

Result<Response> CurlTransport::RoundTrip(const Context& ctx, const Request& req,
                                          std::optional<std::chrono::milliseconds> limit) {
  const std::string what = Title(req);
  // Only a TLS connection consults the certificate authorities, so a stale
  // CA variable does not break a plain http gateway.
  CaTrust trust;
  if (req.url.size() >= 6 && EqualFold(std::string_view(req.url).substr(0, 6), "https:")) {
    auto chosen = CaTrustFromEnv();
    if (!chosen) return Fail(Errorf("%s: %w", what, chosen.error()));
    trust = std::move(*chosen);
  }

  auto loaded = Curl();
  if (!loaded) return Fail(loaded.error());
  const CurlApi* api = *loaded;

  bool owned = false;
  CURL* h = Acquire(api, owned);
  if (!h) return Fail(Errorf("%s: cannot create a libcurl handle", what));

  Transfer t;
  t.ctx = &ctx;
  t.req = &req;
  char errbuf[CURL_ERROR_SIZE] = {0};

  std::unique_ptr<curl_slist, SlistDeleter> headers(nullptr, SlistDeleter{api});
  auto addHeader = [&](const std::string& line) {
    if (curl_slist* l = api->slist_append(headers.get(), line.c_str())) {
      headers.release();
      headers.reset(l);
    }
  };
  // libcurl drops a header written "Name:" and sends an empty one as "Name;".
  for (const Header& hd : req.headers) addHeader(hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value);
  addHeader("Expect:");
  // libcurl labels every POST as a form; a POST without a body (a session
  // revocation) carries no content and so no content type.
  const bool typed = std::any_of(req.headers.begin(), req.headers.end(),
                                 [](const Header& hd) { return EqualFold(hd.name, "Content-Type"); });
  if (req.body.empty() && !typed) addHeader("Content-Type:");

  auto set = api->easy_setopt;
  set(h, CURLOPT_URL, req.url.c_str());
  set(h, CURLOPT_ERRORBUFFER, errbuf);
  set(h, CURLOPT_NOSIGNAL, 1L);
  set(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Only the web: a base URL such as file:///etc/passwd must not read files.
  set(h, CURLOPT_PROTOCOLS_STR, "http,https");
  set(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(h, CURLOPT_USERAGENT, "tavrin");
  if (!trust.file.empty()) set(h, CURLOPT_CAINFO, trust.file.c_str());
  if (!trust.dir.empty()) set(h, CURLOPT_CAPATH, trust.dir.c_str());
  set(h, CURLOPT_HTTPHEADER, headers.get());
  set(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  set(h, CURLOPT_HEADERDATA, &t);
  set(h, CURLOPT_WRITEFUNCTION, &OnBody);
  set(h, CURLOPT_WRITEDATA, &t);
  set(h, CURLOPT_NOPROGRESS, 0L);
  set(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  set(h, CURLOPT_XFERINFODATA, &t);
  if (limit) set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, limit->count())));
  // A body read as it arrives (the megabytes of a model catalog) comes in
  // larger pieces: a sixth of the reads, and of the window updates each
  // read sends back, of libcurl's 16 KiB default.
  if (req.onBody) set(h, CURLOPT_BUFFERSIZE, 100L * 1024);

  if (req.method == "HEAD") {
    set(h, CURLOPT_NOBODY, 1L);
  } else if (req.method == "POST" || !req.body.empty()) {
    set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    set(h, CURLOPT_POSTFIELDS, req.body.data());
    if (req.method != "POST") set(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else {
    set(h, CURLOPT_HTTPGET, 1L);
    if (req.method != "GET") set(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  CURLcode rc = api->easy_perform(h);
  if (t.resp.status == 0) {
    long code = 0;
    if (api->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK) t.resp.status = static_cast<int>(code);
  }
  std::string curlText = errbuf[0] ? std::string(errbuf) : std::string(api->easy_strerror(rc));
  Release(api, h, owned);

  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.stoppedOnPurpose)) {
    if (!t.headersDone && t.resp.status == 0) return Fail(Errorf("%s: no response", what));
    return std::move(t.resp);
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK) {
    if (auto err = ctx.Err()) return Fail(Errorf("%s: %w", what, *err));
  }
  if (rc == CURLE_OPERATION_TIMEDOUT && limit) return Fail(Errorf("%s: %w", what, ErrDeadlineExceeded));
  while (!curlText.empty() && (curlText.back() == '\n' || curlText.back() == '\r')) curlText.pop_back();
  return Fail(Errorf("%s: %s", what, curlText));
}

}  // namespace tavrin::http
