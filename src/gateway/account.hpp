// The gateway's read-only account endpoints: the profile ("/me"), the model
// list used as a cheap credential probe ("/models") and the spending
// document ("/usage"). Callers decode the bodies themselves.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/http.hpp"

namespace tavrin::gateway {

// Outcome of FetchMe: the body and status, and the error when it failed.
// Status is 0 when no answer came (request or transport failure), else the
// answer's status, so callers can tell a rejected credential (401).
struct MeResult {
  std::string Body;
  int Status = 0;
  std::optional<Error> Err;
  bool ok() const { return !Err; }
};

// GET base + "/me" with the secret. A 200 body is cut at 1 MiB without an
// error. Errors: transport (secret redacted), ErrRedirected, or
// "gateway error: status <n>[: <cleaned body snippet>]".
MeResult FetchMe(const Context& ctx, std::string_view baseURL, std::string_view secret,
                 const http::Client* client = nullptr);

// GET base + "/models": success on 200 (the body is not read). Errors:
// transport (secret redacted), ErrRedirected, or
// "gateway probe failed: status <n>[: <cleaned body snippet>]".
Result<void> ProbeModels(const Context& ctx, std::string_view baseURL, std::string_view secret,
                         const http::Client* client = nullptr);

// GET base + "/usage": the whole 200 body. Errors: "cannot reach gateway:
// <reason>", ErrRedirected, or usageStatusError of the answer.
Result<std::string> FetchUsage(const Context& ctx, std::string_view baseURL,
                               std::string_view secret, const http::Client* client = nullptr);

// The message for a failed usage request: "key rejected; run tavrin login"
// for 401, else the gateway's error code and message when the body holds
// {"error":{"code":..,"message":..}}, else "gateway error: status <n>" with
// a cleaned snippet of the body.
Error usageStatusError(int status, std::string_view body, std::string_view secret);

}  // namespace tavrin::gateway
