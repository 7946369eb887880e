// The gateway's read-only account endpoints: the profile ("/me"), the model
// list used as a cheap credential probe ("/models") and the spending
// document ("/usage"). Callers decode the bodies themselves.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/http.hpp"

namespace tavrin::gateway {

// The status of the gateway's answer, carried as the payload of the errors
// of FetchMe that come from an answer, so callers can tell a rejected
// credential (401).
struct HTTPStatus {
  int code = 0;
};

// The status of the answer behind `err`, or 0 when no answer came (a
// request or transport failure).
int StatusOf(const Error& err);

// GET base + "/me" with the secret: the profile body, cut at 1 MiB without
// an error. Fails on transport (secret redacted), with ErrRedirected on a
// redirect, or with the status and a cleaned snippet of the body; the last
// two carry HTTPStatus.
Result<std::string> FetchMe(const Context& ctx, std::string_view baseURL, std::string_view secret,
                            const http::Client& client);

// A check that the gateway at `baseURL` accepts `secret`: success when it
// does. ProbeModels is the real one; commands take another in tests.
using ProbeFunc = std::function<Result<void>(const Context& ctx, std::string_view baseURL,
                                             std::string_view secret, const http::Client& client)>;

// GET base + "/models": success on 200 (the body is not read). Fails on
// transport (secret redacted), with ErrRedirected on a redirect, or with the
// status and a cleaned snippet of the body.
Result<void> ProbeModels(const Context& ctx, std::string_view baseURL, std::string_view secret,
                         const http::Client& client);

// GET base + "/usage": the whole 200 body. Fails when the gateway cannot
// be reached, with ErrRedirected on a redirect, or with UsageStatusError of
// any other answer.
Result<std::string> FetchUsage(const Context& ctx, std::string_view baseURL,
                               std::string_view secret, const http::Client& client);

// The error for a failed usage request: a rejected key for 401 (pointing
// to tavrin login), else the gateway's error code and message when the body
// holds {"error":{"code":..,"message":..}}, else the status with a cleaned
// snippet of the body.
Error UsageStatusError(int status, std::string_view body, std::string_view secret);

}  // namespace tavrin::gateway
