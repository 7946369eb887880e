// The `logout` command: revokes a stored device session on the server and
// deletes the credentials file, keeping a newer login that another process
// stored meanwhile.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"
#include "base/error.hpp"
#include "base/http.hpp"
#include "credentials/credentials.hpp"

namespace tavrin::app {

// Inputs of Logout; every field is optional.
struct LogoutOptions {
  std::optional<http::Client> HTTPClient;  // default NewHTTPClient()
  std::optional<EnvMap> Env;               // for the session's console
  std::ostream* Stderr = nullptr;          // notes; default the process stderr
  std::chrono::milliseconds RevokeTimeout{0};  // 0: 10 seconds
};

// Called once between the revocation and the second read of the file; does
// nothing by default. Tests use it to play a concurrent login.
extern std::function<void()> afterRevokeHook;

// Which credential a record holds: its kind (never kNone) and the secret.
struct CredentialFingerprint {
  credentials::CredKind Kind;
  std::string Secret;
  bool operator==(const CredentialFingerprint&) const = default;
};

// The fingerprint of `creds`, or nullopt when it holds no credential.
std::optional<CredentialFingerprint> fingerprintCredential(const credentials::Creds& creds);

// Revokes a stored session (an API key is left alone) and deletes the file,
// unless the file meanwhile holds another credential. Fails with
// credentialFileHint when the file cannot be read or deleted.
Result<void> Logout(LogoutOptions opts = {});

// "cannot <verb> <label>: <OS reason>. The file may hold a session that is
// still valid: ..." with `err` kept reachable as the cause.
Error credentialFileHint(std::string_view verb, std::string_view label, const Error& err);

// The operating system's own reason inside a file-system error, without the
// layers that name a path; `err` itself when it carries none. The original
// stays reachable as the cause.
Error deepErr(const Error& err);

// `logout` with the words after it; the exit status. A first word of -h,
// -help or --help prints the usage and changes nothing; any other word is
// ignored.
int runLogout(const std::vector<std::string>& rest);

}  // namespace tavrin::app
