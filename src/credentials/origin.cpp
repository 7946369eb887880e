#include "credentials/origin.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "base/url.hpp"

namespace tavrin::credentials {
namespace {

bool allDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view trimTrailingSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace

std::string Origin::String() const {
  bool colon = Host.find(':') != std::string::npos;
  if (!Port.empty()) {
    if (colon) return Scheme + "://[" + Host + "]:" + Port;
    return Scheme + "://" + Host + ":" + Port;
  }
  if (colon && !Host.starts_with("[")) return Scheme + "://[" + Host + "]";
  return Scheme + "://" + Host;
}

Result<Origin> CanonicalOrigin(std::string_view raw) {
  auto u = url::Parse(raw);
  if (!u) return Fail(u.error());
  if (u->Scheme.empty() || u->Host.empty()) return Fail(Error("not an absolute URL"));
  if (u->User) return Fail(Error("URL contains userinfo"));
  Origin o;
  o.Scheme = text::ToLower(u->Scheme);
  std::string_view host = u->Host;
  std::size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && allDigits(host.substr(colon + 1))) {
    o.Port = std::string(host.substr(colon + 1));
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  o.Host = text::ToLower(host);
  if (o.Host.ends_with('.')) o.Host.pop_back();
  if ((o.Scheme == "http" && o.Port == "80") || (o.Scheme == "https" && o.Port == "443")) o.Port.clear();
  return o;
}

std::string NormalizeBaseURL(std::string_view baseURL) {
  std::string_view trimmed = text::TrimSpace(baseURL);
  if (trimmed.empty()) return "";
  if (auto origin = CanonicalOrigin(trimmed)) {
    auto u = url::Parse(trimmed);
    std::string_view path = trimTrailingSlashes(u->Path);
    if (path.size() >= 3 && path.ends_with("/v1")) path.remove_suffix(3);
    return origin->String() + std::string(path);
  }
  return text::ToLower(trimTrailingSlashes(trimmed));
}

bool sameBaseURL(std::string_view a, std::string_view b) { return NormalizeBaseURL(a) == NormalizeBaseURL(b); }

}  // namespace tavrin::credentials
