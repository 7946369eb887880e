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
struct ProfileDoc {
  std::string orgID, orgName, orgPlan;
  std::string authKind, clientID, idleExpiresAt, absoluteExpiresAt;
  std::string userName, userEmail;
};

// Decodes a profile body: one JSON object (or null) and nothing after it.
// Members of another type read as empty. Fails with the decoder's reason.
Result<ProfileDoc> DecodeProfile(std::string_view body);

// Prints the account behind the credential in effect on env.out, within
// env.timeouts.whoami; the ignored-base-URL warning goes to env.err. Fails
// when the credential cannot be resolved (with a hint to sign in unless the
// file needs fixing by hand), when the gateway rejects it (401, told apart
// for a session and a key), when the request fails, when the profile does
// not decode, or when the output cannot be written.
Result<void> Whoami(CommandEnv& env);

// `whoami`: Whoami, a failure reported on env.err with status 1. Words after
// the command are ignored.
int RunWhoami(CommandEnv& env, Args args);

}  // namespace tavrin::app
