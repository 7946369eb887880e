// How every request towards the gateway and its console is made: a client
// that never follows a redirect while it carries credentials, URLs joined
// onto the base URL, and the secret sent as a bearer token.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/http.hpp"

namespace tavrin::gateway {

// Returned for any 3xx answer, which is never followed with credentials.
// Recognise it with `is`.
extern const Error ErrRedirected;

// Body caps: a decoded success body (profile, device endpoints) and any
// error body. Further bytes are not read.
inline constexpr std::size_t MaxSuccessBody = 1048576;
inline constexpr std::size_t MaxErrorBody = 8192;

// A client with the platform's transport, no overall time limit of its own
// (the caller's context sets it) and redirects handed back unfollowed.
http::Client NewHTTPClient();

// True for a status from 300 to 399.
bool IsRedirect(int status);

// The base URL with every trailing "/" removed, followed by `path` (which
// begins with "/").
std::string RequestURL(std::string_view baseURL, std::string_view path);

// The "Authorization: Bearer <secret>" header.
http::Header BearerHeader(std::string_view secret);

// Runs `req` through `client`. Transport errors come back as the client
// reports them.
Result<http::Response> Send(const Context& ctx, const http::Request& req,
                            const http::Client& client);

}  // namespace tavrin::gateway
