// Which credential is in effect for a command, and which gateway it belongs
// to: the credentials file, overridden by TAVRINHQ_API_KEY (a key or a
// session token) and TAVRIN_BASE_URL (honoured for API keys only; a session
// always goes to the gateway that issued it). Resolution never writes the
// file.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/env.hpp"
#include "base/error.hpp"
#include "credentials/credentials.hpp"

namespace tavrin::credentials {

// Recognised by identity: no credential in the environment or the file.
extern const Error ErrNoCredentials;

// The credential in effect, of kind kSession or kKey, with a non-empty
// BaseURL. Fails with ErrNoCredentials when there is none, or with Load's
// error when the file exists but cannot be read or decoded (even when the
// variables hold a credential).
Result<Creds> Resolve(const Store& store, const EnvMap& env);

// Whether a resolution error comes from something standing where the
// credentials file should be that a login would refuse too (a FIFO, a
// folder, a file over the size limit): the user must fix it by hand, so
// pointing them at `tavrin login` would send them in a circle.
bool NeedsHandFix(const Error& resolveError);

// A base URL as shown to people, and whether it was one that could be shown:
// the text for an invalid one is a placeholder, already in parentheses.
struct ShownBaseURL {
  std::string text;
  bool valid = true;
};

// Turns a base URL into display text; callers pass gateway::ShowBaseURL.
using BaseURLDisplay = std::function<ShownBaseURL(std::string_view)>;

// The one-line warning (with its line feed) explaining why TAVRIN_BASE_URL
// was ignored, or "" when it was not. Without a display function the base URL
// is shown %q-quoted, so no raw control character reaches the terminal.
std::string IgnoredBaseURLWarning(const Creds& creds, const BaseURLDisplay& display);

// True when TAVRINHQ_API_KEY is non-empty, whatever it holds.
bool HasEnvironmentCredential(const EnvMap& env);

}  // namespace tavrin::credentials
