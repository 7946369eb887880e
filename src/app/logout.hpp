// The `logout` command: revokes a stored device session on the server and
// deletes the credentials file, keeping a newer login that another process
// stored meanwhile.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_env.hpp"
#include "base/error.hpp"
#include "credentials/credentials.hpp"

namespace tavrin::app {

// Which credential a record holds: its kind (never kNone) and the secret.
struct CredentialFingerprint {
  credentials::CredKind Kind;
  std::string Secret;
  bool operator==(const CredentialFingerprint&) const = default;
};

// The fingerprint of `creds`, or nullopt when it holds no credential.
std::optional<CredentialFingerprint> FingerprintCredential(const credentials::Creds& creds);

// Revokes a stored session (an API key is left alone) within
// env.timeouts.revoke and deletes env.credentials, unless the file meanwhile
// holds another credential; notes go to env.err. `betweenReads`, when set,
// runs once between the revocation and the second read of the file (where a
// concurrent login would land). Fails with CredentialFileHint when the file
// cannot be read or deleted.
Result<void> Logout(CommandEnv& env, const std::function<void()>& betweenReads = {});

// The failure for a credentials file that cannot be read or deleted (`verb`):
// names the file (`label`) and the system's reason, and says how to make sure
// a session it may hold is revoked. `err` stays reachable as the cause.
Error CredentialFileHint(std::string_view verb, std::string_view label, const Error& err);

// The operating system's own reason inside a file-system error, without the
// layers that name a path; `err` itself when it carries none. The original
// stays reachable as the cause.
Error DeepErr(const Error& err);

// `logout` with the words after it; the exit status. A first word of -h,
// -help or --help prints the usage on env.out and changes nothing; any other
// word is ignored.
int RunLogout(CommandEnv& env, Args args);

}  // namespace tavrin::app
