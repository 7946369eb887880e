// The `whoami` command: asks the gateway whom the credential in effect
// belongs to and prints the account and session facts it returns.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>

#include "app/command_env.hpp"
#include "base/error.hpp"

namespace tavrin::app {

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

// Prints the account behind the credential in effect on env.out, within
// env.timeouts.whoami; the ignored-base-URL warning goes to env.err. Fails
// with the resolution error plus " (run: tavrin login)", a rejected
// credential (401), the profile request's error, or "parse me response:
// ...".
Result<void> Whoami(CommandEnv& env);

// `whoami`: Whoami, or "whoami failed: %v" on env.err and status 1. Words
// after the command are ignored.
int RunWhoami(CommandEnv& env, Args args);

}  // namespace tavrin::app
