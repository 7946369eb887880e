#include "gateway/account.hpp"

#include <limits>

#include "base/format.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "gateway/client.hpp"
#include "gateway/redact.hpp"

namespace tavrin::gateway {
namespace {

http::Request AuthorizedGet(std::string_view baseURL, std::string_view path,
                            std::string_view secret) {
  http::Request req;
  req.method = "GET";
  req.url = RequestURL(baseURL, path);
  req.headers.push_back(BearerHeader(secret));
  req.maxErrorBody = MaxErrorBody;
  return req;
}

// "<lead>" alone, or "<lead>: <snippet>" when the body gives one.
Error StatusError(std::string lead, std::string_view body, std::string_view secret) {
  const std::string snippet = ErrSnippet(body, secret);
  if (snippet.empty()) return Error(std::move(lead));
  return Errorf("%s: %s", lead, snippet);
}

struct UsageErrorBody {
  std::string code;
  std::string message;
};

// {"error":{"code":"...","message":"..."}}: null or missing members are
// empty; any member of another type means the body is not this document.
std::optional<UsageErrorBody> DecodeUsageError(std::string_view body) {
  auto obj = json::ParseObject(body);
  if (!obj) return std::nullopt;
  UsageErrorBody out;
  auto it = obj->find("error");
  if (it == obj->end() || it->second.isNull()) return out;
  const json::Object* inner = it->second.asObject();
  if (inner == nullptr) return std::nullopt;
  for (auto [key, field] : {std::pair{"code", &out.code}, std::pair{"message", &out.message}}) {
    auto m = inner->find(key);
    if (m == inner->end() || m->second.isNull()) continue;
    auto s = m->second.asString();
    if (!s) return std::nullopt;
    *field = std::move(*s);
  }
  return out;
}

}  // namespace

Error UsageStatusError(int status, std::string_view body, std::string_view secret) {
  if (status == 401) return Error("key rejected; run tavrin login");
  body = body.substr(0, MaxErrorBody);
  const std::string lead = Format("gateway error: status %d", status);
  auto decoded = DecodeUsageError(body);
  if (!decoded) {
    const std::string snippet = CleanServerText(text::TrimSpace(body), secret, DescriptionCap);
    if (snippet.empty()) return Error(lead);
    return Errorf("%s: %s", lead, snippet);
  }
  const std::string code = CleanServerText(decoded->code, secret, ErrorCodeCap);
  const std::string message = CleanServerText(decoded->message, secret, DescriptionCap);
  // Judged after cleaning, so a code of nothing but control characters
  // does not print as "gateway error : ...".
  if (!code.empty() && !message.empty())
    return Errorf("gateway error %s: %s", code, message);
  if (!code.empty()) return Errorf("gateway error %s", code);
  if (!message.empty()) return Errorf("gateway error: %s", message);
  return Error(lead);
}

int StatusOf(const Error& err) {
  const HTTPStatus* s = err.as<HTTPStatus>();
  return s ? s->code : 0;
}

namespace {
// `err` unchanged in text and identity, with the answer's status attached.
Error WithStatus(const Error& err, int status) {
  return Error::WithPayload(err.message(), HTTPStatus{status}, {err});
}
}  // namespace

Result<std::string> FetchMe(const Context& ctx, std::string_view baseURL, std::string_view secret,
                            const http::Client& client) {
  http::Request req = AuthorizedGet(baseURL, "/me", secret);
  req.maxBody = MaxSuccessBody;
  auto resp = Send(ctx, req, client);
  if (!resp) return Fail(RedactKey(resp.error(), secret));
  if (IsRedirect(resp->status)) return Fail(WithStatus(ErrRedirected, resp->status));
  if (resp->status == 200) return std::move(resp->body);
  return Fail(WithStatus(StatusError(Format("gateway error: status %d", resp->status), resp->body, secret),
                         resp->status));
}

Result<void> ProbeModels(const Context& ctx, std::string_view baseURL, std::string_view secret,
                         const http::Client& client) {
  http::Request req = AuthorizedGet(baseURL, "/models", secret);
  req.maxBody = 0;  // a 200 is all the probe needs to know
  auto resp = Send(ctx, req, client);
  if (!resp) return Fail(RedactKey(resp.error(), secret));
  if (IsRedirect(resp->status)) return Fail(ErrRedirected);
  if (resp->status == 200) return {};
  return Fail(
      StatusError(Format("gateway probe failed: status %d", resp->status), resp->body, secret));
}

namespace {
constexpr std::size_t kMaxUsageBody = 16 << 20;
}  // namespace

Result<std::string> FetchUsage(const Context& ctx, std::string_view baseURL,
                               std::string_view secret, const http::Client& client) {
  http::Request req = AuthorizedGet(baseURL, "/usage", secret);
  // A usage document is a few kilobytes; the cap only keeps a broken or
  // hostile server from filling memory with an endless body.
  req.maxBody = kMaxUsageBody;
  auto resp = Send(ctx, req, client);
  if (!resp) return Fail(Errorf("cannot reach gateway: %w", resp.error()));
  if (IsRedirect(resp->status)) return Fail(ErrRedirected);
  if (resp->status == 200) {
    if (resp->truncated) return Fail(Errorf("usage response is larger than %d bytes", kMaxUsageBody));
    return std::move(resp->body);
  }
  return Fail(UsageStatusError(resp->status, resp->body, secret));
}

}  // namespace tavrin::gateway
