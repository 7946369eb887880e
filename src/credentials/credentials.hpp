// The user's sign-in state: the records that hold it in memory and the one
// small JSON file that keeps it between runs ("credentials.json" in the
// "tavrin" folder of the per-user configuration folder). Top-level keys this
// version does not know are carried through Load and Save unchanged.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "credentials/constants.hpp"

namespace tavrin::credentials {

// A device session obtained by the device sign-in.
struct Session {
  std::string Token;              // "token", begins with SessionTokenPrefix
  std::string ClientID;           // "client_id"
  std::string DeviceLabel;        // "device_label"
  std::string ConsoleOrigin;      // "console_origin", omitted when empty
  std::string IdleExpiresAt;      // "idle_expires_at", omitted when empty
  std::string AbsoluteExpiresAt;  // "absolute_expires_at", omitted when empty

  // "Session{token: <redacted>, client_id: ..., device_label: ...}".
  std::string String() const;
};

// Which credential a record holds.
enum class CredKind { kNone, kKey, kSession };

// "none", "key" or "session", as the JSON outputs name the kinds.
std::string_view KindName(CredKind kind);

// Why Resolve ignored TAVRIN_BASE_URL: the session in use belongs to the
// gateway that minted it (a stored session) or to the default gateway (a
// session token from TAVRINHQ_API_KEY).
enum class IgnoredBaseURLReason { kStoredSession, kEnvironmentSession };

// The credentials record.
struct Creds {
  std::string APIKey;   // "api_key", omitted when empty
  std::string BaseURL;  // "base_url", always written
  std::optional<credentials::Session> Session;  // "session", omitted when absent
  // Set by Resolve when it ignored TAVRIN_BASE_URL; never stored.
  std::optional<IgnoredBaseURLReason> EnvBaseURLIgnored;
  // Every other top-level key of the file, with its value as compact raw
  // JSON text.
  std::map<std::string, std::string> extra;

  // kSession when a session with a token is present, else kKey when an API
  // key is, else kNone.
  CredKind Kind() const;
  // The secret to send: the session token for kSession, else the API key
  // (empty for kNone).
  std::string Credential() const;
  // "Creds{api_key: <redacted>, base_url: ..., session: <Session or <nil>>}".
  std::string String() const;
};

// The rendering of an optional session: its String(), or "<nil>".
std::string SessionString(const std::optional<Session>& s);

// Recognised by identity: the file does not decode as a credentials record.
extern const Error ErrMalformed;

// What a login finds where it is about to store its credential.
struct Found {
  // The stored record; empty when there is no file, it cannot be read or it
  // does not parse.
  Creds creds;
  // The bytes of a regular file that does not parse, which the login keeps
  // (KeepDamaged) before it replaces the file.
  std::optional<std::string> damaged;
};

// The credentials file of one configuration folder:
// <configDir>/tavrin/credentials.json. A cheap value; nothing is read until
// asked.
class Store {
 public:
  // The per-user configuration folder, or why it is unknown (then every
  // operation fails with that error unchanged).
  explicit Store(Result<std::filesystem::path> folder);

  // The file's path, or the folder's error.
  Result<std::filesystem::path> Path() const;

  // Reads and decodes the file. Fails with Path's error, when the file
  // cannot be read (a missing file stays recognisable with IsNotExist), or
  // with ErrMalformed and the decoder's reason.
  Result<Creds> Load() const;

  // Reads the file a login is about to replace. A missing or unreadable
  // file (no permission: there are no bytes to keep) reads as empty. Fails,
  // so that it is left as it is, with Path's error or when it is not a
  // regular file or is over fs::MaxSettingsFileBytes.
  Result<Found> LoadForReplace() const;

  // Copies the bytes of a damaged credentials file, owner-only and through
  // AtomicWriteFile, to "credentials.json.damaged-<YYYYMMDDTHHMMSSZ>" beside
  // it (`at` in UTC; "-2", "-3"... after it when a copy of other bytes
  // already has that name, which is never replaced) and returns that path.
  // Fails with Path's error or when the copy cannot be written.
  Result<std::filesystem::path> KeepDamaged(std::string_view bytes, std::chrono::system_clock::time_point at) const;

  // Writes the record (a session with a token drops the API key from what
  // is written, never from the caller's record) as mode 0600 through
  // AtomicWriteFile, creating the folder with mode 0700. Fails with Path's
  // error, or when the folder cannot be made, the record cannot be encoded or
  // the file cannot be written; the previous file then stays as it was.
  Result<void> Save(Creds creds) const;

  // Removes the file; a missing file is success. Fails with Path's error or
  // the system's reason the file could not be removed.
  Result<void> Delete() const;

 private:
  Result<std::filesystem::path> configDir_;
};

// The file form: one compact JSON object. Without extra keys: "api_key"
// (when set), "base_url", "session" (when present) in that order; with extra
// keys, every top-level key in byte order. Fails when a raw extra value is
// not valid JSON.
Result<std::string> Encode(const Creds& creds);

// Reads the file form. "null" gives an empty record; `extra` is always
// filled from the unknown top-level keys. Fails with the reason (not yet
// wrapped in ErrMalformed) when the text is not a JSON object of the
// expected shape.
Result<Creds> Decode(std::string_view data);

// A secret as shown to people: "" for "", "…" alone below 16 characters
// (code points), else the first 4 characters, "…" and the last 2.
std::string RedactSecret(std::string_view secret);
// RedactSecret for API keys.
std::string RedactKey(std::string_view key);
// RedactSecret for session tokens.
std::string RedactToken(std::string_view token);

}  // namespace tavrin::credentials
