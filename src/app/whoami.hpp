// The `whoami` command: asks the gateway whom the credential in effect
// belongs to and prints the account and session facts it returns.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>

#include "base/env.hpp"
#include "base/error.hpp"
#include "base/http.hpp"

namespace tavrin::app {

// How long the profile request may take (15 s); replaceable for tests.
extern std::chrono::nanoseconds whoamiTimeout;

// The members of the profile document ("/me") that the reports read; each
// is empty when missing or not a string.
struct profileDoc {
  std::string orgID, orgName, orgPlan;
  std::string authKind, clientID, idleExpiresAt, absoluteExpiresAt;
  std::string userName, userEmail;
};

// Decodes a profile body: one JSON object (or null) and nothing after it.
// Members of another type read as empty. Fails with the decoder's reason.
Result<profileDoc> decodeProfile(std::string_view body);

// Prints the account behind the credential on `out` (null: std::cout); the
// ignored-base-URL warning goes to `err` (null: std::cerr); client null
// means a fresh redirect-refusing client, env null the process environment.
// Fails with the resolution error plus " (run: tavrin login)", a rejected
// credential (401), the profile request's error, or
// "parse me response: ...".
Result<void> Whoami(std::ostream* out, const http::Client* client, const EnvMap* env, std::ostream* err);

}  // namespace tavrin::app
