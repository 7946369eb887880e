/*
 * Converts the sign-in record to and from JSON, keeps it in one file and renders it with its
 * secrets shortened. Store loads through Decode and saves through Encode, and unknown top-level
 * keys travel between the two in `extra`. LoadForReplace hands back the bytes of a file that does
 * not decode, so that KeepDamaged can copy them aside before Save replaces the file. Store holds
 * only the folder or its error, and its file operations start from Path.
 */
#include "credentials/credentials.hpp"

#include <chrono>
#include <cstdio>
#include <vector>

#include "base/format.hpp"
#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "fsutil/atomic.hpp"

namespace tavrin::credentials {

const Error ErrMalformed("credentials file is malformed");

namespace {

constexpr std::string_view kEllipsis = "\u2026";

// A string member: absent or null leaves `out` empty; any other type is an
// error naming the key.
Result<void> ReadString(const json::Object& obj, std::string_view key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->second.isNull()) return {};
  if (auto s = it->second.asString()) {
    out = *s;
    return {};
  }
  return Fail(Errorf("%s: cannot decode %s as a string", key, json::TypeName(it->second.type())));
}

// Null means no session, while an empty object gives a session whose fields are all empty, which
// Kind does not count as one. Members other than the six listed below are not kept, since only
// unknown top-level keys reach `extra`.
Result<std::optional<Session>> ReadSession(const json::Value& v) {
  if (v.isNull()) return std::optional<Session>();
  const json::Object* obj = v.asObject();
  if (obj == nullptr) return Fail(Errorf("session: cannot decode %s as an object", json::TypeName(v.type())));
  std::optional<Session> s(std::in_place);
  // Pairs a JSON key with a pointer to the member it fills, so one loop reads all the fields and
  // puts "session." in front of any failure.
  struct Field {
    std::string_view key;
    std::string Session::*member;
  };
  for (Field f : {Field{"token", &Session::Token}, Field{"client_id", &Session::ClientID},
                  Field{"device_label", &Session::DeviceLabel}, Field{"console_origin", &Session::ConsoleOrigin},
                  Field{"idle_expires_at", &Session::IdleExpiresAt},
                  Field{"absolute_expires_at", &Session::AbsoluteExpiresAt}}) {
    if (auto r = ReadString(*obj, f.key, (*s).*f.member); !r) return Fail(Errorf("session.%v", r.error()));
  }
  return s;
}

// The first three members are written even when empty. The other three are left out then, and
// ReadString turns their absence back into empty strings.
json::ObjectWriter SessionObject(const Session& s) {
  json::ObjectWriter w;
  w.field("token", s.Token).field("client_id", s.ClientID).field("device_label", s.DeviceLabel);
  if (!s.ConsoleOrigin.empty()) w.field("console_origin", s.ConsoleOrigin);
  if (!s.IdleExpiresAt.empty()) w.field("idle_expires_at", s.IdleExpiresAt);
  if (!s.AbsoluteExpiresAt.empty()) w.field("absolute_expires_at", s.AbsoluteExpiresAt);
  return w;
}

}  // namespace

std::string_view KindName(CredKind kind) {
  switch (kind) {
    case CredKind::kSession: return "session";
    case CredKind::kKey: return "key";
    case CredKind::kNone: break;
  }
  return "none";
}

// A session with an empty token does not count, so a record holding one together with an API key
// is of kind kKey and Credential returns the key.
CredKind Creds::Kind() const {
  if (Session && !Session->Token.empty()) return CredKind::kSession;
  if (!APIKey.empty()) return CredKind::kKey;
  return CredKind::kNone;
}

std::string Creds::Credential() const {
  if (Kind() == CredKind::kSession) return Session->Token;
  return APIKey;
}

// Only the token is shortened; the client id and device label appear in full.
std::string Session::String() const {
  return Format("Session{token: %s, client_id: %s, device_label: %s}", RedactToken(Token), ClientID, DeviceLabel);
}

std::string SessionString(const std::optional<credentials::Session>& s) {
  return s ? s->String() : std::string("<nil>");
}

std::string Creds::String() const {
  return Format("Creds{api_key: %s, base_url: %s, session: %s}", RedactKey(APIKey), BaseURL, SessionString(Session));
}

// Counts and cuts by code point, so a multi-byte character is not split. Fifteen characters give
// the ellipsis alone; sixteen give the first four, the ellipsis and the last two, with ten hidden.
// The minimum length also keeps both index loops in range and stops them from overlapping.
std::string RedactSecret(std::string_view secret) {
  if (secret.empty()) return "";
  std::vector<char32_t> runes;
  for (text::RuneAt c : text::Runes(secret)) runes.push_back(c.rune);
  if (runes.size() < 16) return std::string(kEllipsis);
  std::string out;
  for (std::size_t i = 0; i < 4; ++i) text::AppendRune(out, runes[i]);
  out += kEllipsis;
  for (std::size_t i = runes.size() - 2; i < runes.size(); ++i) text::AppendRune(out, runes[i]);
  return out;
}

std::string RedactKey(std::string_view key) { return RedactSecret(key); }
std::string RedactToken(std::string_view token) { return RedactSecret(token); }

Result<std::string> Encode(const Creds& c) {
  if (c.extra.empty()) {
    json::ObjectWriter w;
    if (!c.APIKey.empty()) w.field("api_key", c.APIKey);
    w.field("base_url", c.BaseURL);
    if (c.Session) w.field("session", SessionObject(*c.Session));
    return w.str();
  }
  // Unknown keys are merged in and every key written in byte order, the
  // way a generic map of raw values is written.
  std::map<std::string, std::string> members;
  // The values in `members` are finished JSON text, ready to be joined; only the keys still need
  // encoding in the loop that writes them out.
  if (!c.APIKey.empty()) members["api_key"] = json::EncodeString(c.APIKey);
  members["base_url"] = json::EncodeString(c.BaseURL);
  if (c.Session) members["session"] = SessionObject(*c.Session).str();
  for (const auto& [key, raw] : c.extra) {
    auto compact = json::Compact(raw, true);
    if (!compact) return Fail(Errorf("%s: %w", key, compact.error()));
    // This runs after the known keys are set, so an `extra` entry of the same name would overwrite
    // one of them. Decode prevents that by leaving "api_key", "base_url" and "session" out of
    // `extra`.
    members[key] = *compact;
  }
  std::string out = "{";
  for (const auto& [key, value] : members) {
    // Before the first member the text is just the opening brace, so a comma goes in front of
    // later members only.
    if (out.size() > 1) out += ',';
    out += json::EncodeString(key);
    out += ':';
    out += value;
  }
  out += '}';
  return out;
}

Result<Creds> Decode(std::string_view data) {
  json::ParseOptions opts;
  // Keeps the source text of the values, from which `extra` is filled below without decoding and
  // encoding them again.
  opts.keepRaw = true;
  auto doc = json::Parse(data, opts);
  if (!doc) return Fail(doc.error());
  Creds c;
  if (doc->isNull()) return c;
  const json::Object* obj = doc->asObject();
  if (obj == nullptr) return Fail(Errorf("cannot decode %s as a credentials object", json::TypeName(doc->type())));
  if (auto r = ReadString(*obj, "api_key", c.APIKey); !r) return Fail(r.error());
  if (auto r = ReadString(*obj, "base_url", c.BaseURL); !r) return Fail(r.error());
  auto session = ReadSession(doc->get("session"));
  if (!session) return Fail(session.error());
  c.Session = std::move(*session);
  for (const auto& [key, value] : *obj) {
    if (key == "api_key" || key == "base_url" || key == "session") continue;
    // A value without source text is encoded from its parsed form instead.
    auto compact = value.raw().empty() ? json::Encode(value) : json::Compact(value.raw());
    if (!compact) return Fail(Errorf("%s: %w", key, compact.error()));
    c.extra[key] = *compact;
  }
  return c;
}

Store::Store(Result<std::filesystem::path> folder) : configDir_(std::move(folder)) {}

Result<std::filesystem::path> Store::Path() const {
  if (!configDir_) return Fail(configDir_.error());
  return *configDir_ / "tavrin" / "credentials.json";
}

Result<Creds> Store::Load() const {
  auto path = Path();
  if (!path) return Fail(path.error());
  auto data = fs::ReadSettingsFile(*path);
  if (!data) return Fail(Errorf("read credentials: %w", data.error()));
  auto creds = Decode(*data);
  // The decoder's reason is added as plain text and only ErrMalformed is wrapped, so that is the
  // error callers can test for.
  if (!creds) return Fail(Errorf("%w: %v", ErrMalformed, creds.error()));
  return creds;
}

Result<Found> Store::LoadForReplace() const {
  auto path = Path();
  if (!path) return Fail(path.error());
  Found found;
  auto data = fs::ReadSettingsFile(*path);
  if (!data) {
    const Error& err = data.error();
    // These two errors mean that something is there which a login must not replace. Any other read
    // failure, a missing file included, returns an empty record with no damaged bytes.
    if (err.is(fs::ErrNotRegular) || err.is(fs::ErrTooLarge)) return Fail(Errorf("read credentials: %w", err));
    return found;
  }
  if (auto creds = Decode(*data)) {
    found.creds = std::move(*creds);
  } else {
    found.damaged = std::move(*data);
  }
  return found;
}

Result<std::filesystem::path> Store::KeepDamaged(std::string_view bytes,
                                                std::chrono::system_clock::time_point at) const {
  auto path = Path();
  if (!path) return Fail(path.error());
  // Rounds down to whole seconds, then splits at the start of the day, so the date and the time of
  // day in the name describe the same UTC instant.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(at);
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(seconds)};
  const std::chrono::hh_mm_ss time{seconds - std::chrono::floor<std::chrono::days>(seconds)};
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, ".damaged-%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  // A copy kept earlier in the same second may hold other bytes the user
  // still needs: it is never replaced. The same bytes again reuse it.
  for (int n = 1;; ++n) {
    std::filesystem::path kept = *path;
    kept += stamp;
    if (n > 1) kept += Format("-%d", n);
    std::error_code ec;
    // Looks at the name itself and not at a link's target, so a dangling link also counts as
    // taken. Not-found is tested before `ec` because a missing name may set `ec` too, and here it
    // is the wanted outcome.
    if (std::filesystem::symlink_status(kept, ec).type() != std::filesystem::file_type::not_found) {
      if (ec) {
        return Fail(Errorf("keep the damaged credentials file: %w",
                           Error::FromCode(Format("stat %s", fs::DisplayPath(kept)), ec)));
      }
      // An existing copy that cannot be read counts as different, so the search moves on to the
      // next suffix.
      if (auto same = fs::ReadSettingsFile(kept); same && *same == bytes) return kept;
      continue;
    }
    if (auto written = fsutil::AtomicWriteFile(kept, bytes, 0600); !written)
      return Fail(Errorf("keep the damaged credentials file: %w", written.error()));
    return kept;
  }
}

Result<void> Store::Save(Creds creds) const {
  // A session with a token replaces any key: the file never holds both.
  if (creds.Kind() == CredKind::kSession) creds.APIKey.clear();
  auto path = Path();
  if (!path) return Fail(path.error());
  if (auto made = fs::MkdirAll(path->parent_path(), 0700); !made)
    return Fail(Errorf("create credentials dir: %w", made.error()));
  auto data = Encode(creds);
  if (!data) return Fail(Errorf("marshal credentials: %w", data.error()));
  if (auto written = fsutil::AtomicWriteFile(*path, *data, 0600); !written)
    return Fail(Errorf("write credentials: %w", written.error()));
  return {};
}

Result<void> Store::Delete() const {
  auto path = Path();
  if (!path) return Fail(path.error());
  auto removed = fs::Remove(*path);
  if (!removed && !removed.error().IsNotExist()) return Fail(Errorf("delete credentials: %w", removed.error()));
  return {};
}

}  // namespace tavrin::credentials
