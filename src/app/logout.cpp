/*
 * Signs the user out by reading the credentials file twice, with the server call in between. The
 * first read yields a fingerprint, and a session found there is revoked at its console. The second
 * read decides the file's fate: it is deleted unless it now holds a credential with another
 * fingerprint, which means a newer login landed meanwhile. A failed revocation does not stop the
 * deletion; it only adds a note. File errors pass through one helper that adds advice on revoking
 * by hand.
 */
#include "app/logout.hpp"

#include <system_error>

#include "app/signin.hpp"
#include "base/format.hpp"
#include "base/fs.hpp"
#include "credentials/origin.hpp"
#include "gateway/redact.hpp"

namespace tavrin::app {

namespace {

std::string FileLabel(const credentials::Store& store) {
  if (auto p = store.Path()) return p->string();
  return "credentials file";
}

void PrintNotConfirmed(std::ostream& errw) { errw << Format("%s\n", notConfirmedRevokedNote); }

}  // namespace

// The kind is part of the fingerprint, so equal text stored once as a key and once as a session
// still counts as two credentials.
std::optional<CredentialFingerprint> FingerprintCredential(const credentials::Creds& creds) {
  switch (creds.Kind()) {
    case credentials::CredKind::kSession: return CredentialFingerprint{credentials::CredKind::kSession, creds.Session->Token};
    case credentials::CredKind::kKey: return CredentialFingerprint{credentials::CredKind::kKey, creds.APIKey};
    case credentials::CredKind::kNone: break;
  }
  return std::nullopt;
}

// Looks for a system error code first and a refusal second. Both results wrap `err`, so identity
// checks on the original still succeed.
Error DeepErr(const Error& err) {
  if (const auto* code = err.as<std::error_code>())
    return Error::WithPayload(code->message(), *code, {err});
  if (const auto* refusal = err.as<fs::Refusal>()) return Error(refusal->reason, {err});
  return err;
}

Error CredentialFileHint(std::string_view verb, std::string_view label, const Error& err) {
  return Errorf(
      "cannot %s %s: %w. The file may hold a session that is still valid: fix its permissions and run tavrin "
      "logout again, or revoke this device in the console (Connected devices) before removing the file.",
      verb, gateway::SanitizeTextCapped(label, 128), DeepErr(err));
}

Result<void> Logout(CommandEnv& env, const std::function<void()>& betweenReads) {
  std::ostream& errw = env.err;
  const credentials::Store& store = env.credentials;
  const std::string label = FileLabel(store);

  // Stays empty when the file is absent, malformed or holds no credential; any credential found by
  // the second read then counts as newer.
  std::optional<CredentialFingerprint> first;
  credentials::Creds firstRecord;
  if (auto loaded = store.Load()) {
    firstRecord = std::move(*loaded);
    first = FingerprintCredential(firstRecord);
  } else if (!loaded.error().IsNotExist() && !loaded.error().is(credentials::ErrMalformed)) {
    return Fail(CredentialFileHint("read", label, loaded.error()));
  }

  // Starts true so that an API key or an empty record, which needs no revocation, never triggers
  // the not-confirmed note.
  bool revoked = true;
  if (first && first->Kind == credentials::CredKind::kSession) {
    const std::string console = credentials::SessionConsole(firstRecord.Session, firstRecord.BaseURL, env.vars);
    revoked = RevokeStoredSession(first->Secret, console, env.http, env.timeouts.revoke);
  }

  if (betweenReads) betweenReads();

  bool gone = false;
  // Reading again is what protects a concurrent login, since the revocation may take as long as
  // its timeout. Deleting on the strength of the first read could remove a credential stored in
  // that time.
  auto again = store.Load();
  if (!again) {
    if (again.error().IsNotExist()) {
      gone = true;
    } else if (again.error().is(credentials::ErrMalformed)) {
      // A malformed file yields no fingerprint to compare, so it is deleted here, and `gone` keeps
      // the common path below from deleting it twice.
      if (auto del = store.Delete(); !del) return Fail(CredentialFileHint("delete", label, del.error()));
      gone = true;
    } else {
      if (!revoked) PrintNotConfirmed(errw);
      return Fail(CredentialFileHint("read", label, again.error()));
    }
  } else if (auto second = FingerprintCredential(*again); second && (!first || *second != *first)) {
    // Another login stored a new credential while we were revoking: keep it.
    const bool wasSession = first && first->Kind == credentials::CredKind::kSession;
    // Three outcomes: session revoked, session not confirmed revoked, or no session at first. For
    // example, an empty file that now holds a key gives only the last note.
    if (wasSession && revoked) {
      errw << "note: your previous session was revoked on the server; a newer login was kept.\n";
    } else if (wasSession) {
      PrintNotConfirmed(errw);
      errw << "note: a newer login was kept.\n";
    } else {
      errw << "note: a newer login was kept.\n";
    }
    errw.flush();
    return {};
  }

  // Reached with the file present only if it holds the same credential as before or none at all.
  if (!gone) {
    if (auto del = store.Delete(); !del) return Fail(CredentialFileHint("delete", label, del.error()));
  }
  if (!revoked) PrintNotConfirmed(errw);
  errw.flush();
  return {};
}

int RunLogout(CommandEnv& env, Args args) {
  // Words after logout are ignored, but one asking for help must not sign
  // the user out.
  if (!args.empty() && (args[0] == "-h" || args[0] == "-help" || args[0] == "--help")) {
    env.out << "usage: tavrin logout\n\nForgets the stored credential: revokes a stored device session and "
                 "deletes the credentials file.\n"
              << std::flush;
    return 0;
  }
  if (auto r = Logout(env); !r) {
    env.err << Format("logout failed: %v\n", r.error());
    return 1;
  }
  env.err << "logged out\n";
  return 0;
}

}  // namespace tavrin::app
