#include "app/usage.hpp"

#include <cstdio>
#include <vector>

#include "app/warnings.hpp"
#include "base/context.hpp"
#include "base/flags.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "credentials/resolve.hpp"
#include "gateway/account.hpp"
#include "gateway/client.hpp"
#include "gateway/redact.hpp"

namespace tavrin::app {

namespace {

// One value from the start of the body; whatever follows it is not ours to
// judge. The literal null reads as an empty document.
Result<json::Value> DecodeUsage(std::string_view body, std::string_view secret) {
  json::ParseOptions opts;
  opts.trailing = json::Trailing::Ignore;
  auto obj = json::ParseObject(body, opts);
  if (!obj) return Fail(Errorf("parse usage response: %w", gateway::DecodeError(obj.error(), secret)));
  return json::Value(std::move(*obj));
}

// The user's own credential, echoed back by the gateway anywhere in a
// document (keys included), becomes "[REDACTED]".
std::string RedactSecretIn(std::string s, std::string_view secret) {
  constexpr std::string_view marker = "[REDACTED]";
  for (std::size_t at = s.find(secret); at != std::string::npos; at = s.find(secret, at + marker.size()))
    s.replace(at, secret.size(), marker);
  return s;
}

// An explicit work list rather than recursion: the parser accepts documents
// nested thousands of levels deep, far more than a small stack holds frames.
void RedactDocument(json::Value& root, std::string_view secret) {
  std::vector<json::Value*> work{&root};
  while (!work.empty()) {
    json::Value& v = *work.back();
    work.pop_back();
    if (const std::string* str = v.asStringPtr()) {
      if (str->find(secret) != std::string::npos) v = json::Value::String(RedactSecretIn(*str, secret));
    } else if (json::Array* arr = v.asArray()) {
      for (json::Value& e : *arr) work.push_back(&e);
    } else if (json::Object* obj = v.asObject()) {
      bool keyHit = false;
      for (const auto& [key, member] : *obj) keyHit = keyHit || key.find(secret) != std::string::npos;
      if (keyHit) {
        // Redacted keys can collide; the later one in key order wins.
        json::Object out;
        for (auto& [key, member] : *obj) out.insert_or_assign(RedactSecretIn(key, secret), std::move(member));
        *obj = std::move(out);
      }
      for (auto& [key, member] : *obj) work.push_back(&member);
    }
  }
}

// The JSON form reaches terminals as often as scripts: characters that steer
// a terminal (DEL and C1 controls, format, bidi and zero-width characters,
// look-alike spaces) are written as \u escapes, which JSON readers read back
// as the same text. They occur only inside strings, where an escape is
// always valid.
std::string InertJSON(std::string_view encoded) {
  std::string out;
  std::string_view rest(encoded);
  while (!rest.empty()) {
    const text::Decoded d = text::DecodeRune(rest);
    const char32_t r = d.rune;
    if (r == 0x7f || (r >= 0x80 && (r <= 0x9f || text::IsSpace(r))) || text::IsFormat(r)) {
      auto unit = [&out](unsigned u) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\u%04x", u & 0xffffu);
        out += buf;
      };
      if (r > 0xffff) {
        unit(0xd800 + ((r - 0x10000) >> 10));
        unit(0xdc00 + ((r - 0x10000) & 0x3ff));
      } else {
        unit(static_cast<unsigned>(r));
      }
    } else {
      out.append(rest.substr(0, d.size));
    }
    rest.remove_prefix(d.size);
  }
  return out;
}

Result<void> Flushed(std::ostream& o) {
  o.flush();
  if (!o) return Fail(Error("write usage: output stream failed"));
  return {};
}

}  // namespace

Result<credentials::Creds> ResolveForUsage(const CommandEnv& env) {
  auto creds = credentials::Resolve(env.credentials, env.vars);
  if (!creds) {
    if (credentials::NeedsHandFix(creds.error())) return Fail(creds.error());
    return Fail(Errorf("%w (run: tavrin login)", creds.error()));
  }
  return creds;
}

Result<std::string> FetchUsageDocument(const CommandEnv& env, const credentials::Creds& creds) {
  const Context ctx = Context().WithTimeout(env.timeouts.usage);
  return gateway::FetchUsage(ctx, creds.BaseURL, creds.Credential(), env.http);
}

Result<std::string> FetchMeForUsage(const CommandEnv& env, const credentials::Creds& creds) {
  const Context ctx = Context().WithTimeout(env.timeouts.usage);
  return gateway::FetchMe(ctx, creds.BaseURL, creds.Credential(), env.http);
}

// Both requests go through env.http, so the second reuses the first's
// connection (and, over https, its TLS session).
Result<void> Usage(CommandEnv& env, bool verbose) {
  std::ostream& o = env.out;
  std::ostream& e = env.err;
  auto creds = ResolveForUsage(env);
  if (!creds) return Fail(creds.error());
  auto body = FetchUsageDocument(env, *creds);
  WriteIgnoredBaseURLWarning(e, *creds);
  if (!body) return Fail(body.error());

  auto me = FetchMeForUsage(env, *creds);
  if (!me)
    e << Format("warning: could not load your profile (%v); showing usage without it\n", me.error()) << std::flush;
  auto usage = DecodeUsage(*body, creds->Credential());
  if (!usage) return Fail(usage.error());
  ProfileDoc profile;
  if (me && !me->empty())
    if (auto decoded = DecodeProfile(*me)) profile = std::move(*decoded);

  o << RenderUsageReport(*usage, profile, creds->Credential(), verbose);
  return Flushed(o);
}

Result<void> UsageJSON(CommandEnv& env) {
  std::ostream& o = env.out;
  auto creds = ResolveForUsage(env);
  if (!creds) return Fail(creds.error());
  auto body = FetchUsageDocument(env, *creds);
  WriteIgnoredBaseURLWarning(env.err, *creds);
  if (!body) return Fail(body.error());

  auto me = FetchMeForUsage(env, *creds);
  auto usage = DecodeUsage(*body, creds->Credential());
  if (!usage) return Fail(usage.error());
  if (me && !me->empty())
    if (auto profile = json::Parse(*me); profile && profile->isObject()) usage->set("me", std::move(*profile));

  if (const std::string secret = creds->Credential(); !secret.empty()) RedactDocument(*usage, secret);

  json::EncodeOptions opts;
  opts.escapeHTML = true;
  opts.numbers = json::Numbers::Literal;
  auto text = json::Encode(*usage, opts);
  if (!text) return Fail(text.error());
  o << InertJSON(*text);
  return Flushed(o);
}

int RunUsage(CommandEnv& env, Args rest) {
  std::ostream& out = env.out;
  std::ostream& err = env.err;
  flags::FlagSet set("usage");
  set.SetOutput(&err);
  bool* asJSON = set.Bool("json", false, "print raw merged JSON response");
  bool* verbose = set.Bool("verbose", false, "include credit balances");
  if (!set.Parse(std::vector<std::string>(rest.begin(), rest.end()))) return 2;
  auto done = *asJSON ? UsageJSON(env) : Usage(env, *verbose);
  if (!done) {
    out.flush();
    err << Format("usage failed: %v\n", done.error()) << std::flush;
    return 1;
  }
  return 0;
}


}  // namespace tavrin::app
