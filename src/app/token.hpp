// The `token` command: prints the credential in effect for scripts, or a
// JSON description of it, and refuses to put the secret on a terminal unless
// told to. Also the RFC 3339 reading that `token` and `usage` share.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_env.hpp"
#include "base/error.hpp"
#include "credentials/credentials.hpp"

namespace tavrin::app {

// The usage text of `token`, printed as it stands.
extern const std::string_view tokenUsage;

// `token` in `env`: prints the usage for a help word anywhere, else runs
// Token. Returns 0, 1 after reporting a failure on env.err, or 2 on a flag
// error or a stray argument.
int RunToken(CommandEnv& env, Args rest);

// Writes the credential (or, with asJSON, its description) to env.out; the
// ignored-base-URL warning goes to env.err. Fails when nothing usable is
// signed in, when the stored session has passed its absolute expiry at
// env.now(), or when the secret would land on a terminal (env.outIsTerminal)
// without `show`.
Result<void> Token(CommandEnv& env, bool asJSON, bool show);

// One compact line {"kind","base_url","expires_at"[,"token"]} with <, > and
// & escaped; "token" only with `show` and a non-empty credential. Fails when
// the object cannot be encoded or written.
Result<void> WriteTokenJSON(std::ostream& w, bool show, const credentials::Creds& creds);

// The stored absolute expiry text of `session`, unchanged, or nullopt when
// there is no session or the text is not an RFC 3339 time.
std::optional<std::string> AbsoluteExpiry(const std::optional<credentials::Session>& session);

// An RFC 3339 timestamp as written: its calendar fields in its own offset.
struct RFC3339Time {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  std::int32_t nanos = 0;
  int offsetSeconds = 0;  // east of UTC

  // Seconds since 1970-01-01T00:00:00Z of the instant (nanos aside).
  std::int64_t unixSeconds() const;
  // The date part as YYYY-MM-DD.
  std::string date() const;
};

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)" with every field in
// range (the day checked against its month); nullopt for anything else.
std::optional<RFC3339Time> ParseRFC3339(std::string_view text);

// nullopt for empty text or text that is not an RFC 3339 time.
std::optional<RFC3339Time> ParseExpiry(std::string_view text);

// True when `text` is an RFC 3339 time and `now` is not before it; an
// unreadable text never counts as expired.
bool ExpiredAt(std::string_view text, std::chrono::system_clock::time_point now);

}  // namespace tavrin::app
