#include "gateway/client.hpp"

#include "base/format.hpp"

namespace tavrin::gateway {

const Error ErrRedirected(
    "the gateway redirected the request; TavrinHQ does not follow redirects with credentials");

http::Client NewHTTPClient() {
  // http::Client never follows redirects and has no time limit by default;
  // the caller's context carries the deadline.
  return http::Client();
}

bool IsRedirect(int status) { return status >= 300 && status <= 399; }

std::string RequestURL(std::string_view baseURL, std::string_view path) {
  while (!baseURL.empty() && baseURL.back() == '/') baseURL.remove_suffix(1);
  std::string url(baseURL);
  url += path;
  return url;
}

http::Header BearerHeader(std::string_view secret) {
  return http::Header{"Authorization", Format("Bearer %s", secret)};
}

Result<http::Response> Send(const Context& ctx, const http::Request& req,
                            const http::Client& client) {
  return client.Do(ctx, req);
}

}  // namespace tavrin::gateway
