// The `status` command: the credential in effect, whether the gateway takes
// it (a model-list probe), and the tools table, as text lines or as one JSON
// object. It only reads files and never prints the credential.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/status_tools.hpp"
#include "base/context.hpp"
#include "base/env.hpp"
#include "base/error.hpp"
#include "base/http.hpp"
#include "credentials/credentials.hpp"
#include "gateway/account.hpp"

namespace tavrin::app {

// The probe could not be tried: "invalid base URL".
extern const Error errInvalidBaseURL;
// The probe crashed: "internal error".
extern const Error errProbeInternal;

// How long the probe may take; a value below 1 ns means 10 s. Replaceable
// for tests.
extern std::chrono::nanoseconds statusProbeTimeout;

// What a probe task reports: its error (none on success) and whether its
// deadline had passed when it ended.
struct probeOutcome {
  std::optional<Error> err;
  bool expired = false;
};

// What the probe and the inventory found together.
struct statusReport {
  std::vector<toolStatus> tools;
  probeOutcome probe;
};

// The usage text of `status`, printed as it stands.
extern const std::string statusUsage;

// `status` with its streams and collaborators given: env (null: the process
// environment), client (null: a fresh one), probe (empty: the model-list
// probe). Returns 0, 1 after printing "status failed: ...", or 2 on a usage
// error.
int runStatusWith(const std::vector<std::string>& rest, std::ostream& out, std::ostream& err,
                  const EnvMap* env, const http::Client* client, const gateway::ProbeFunc& probe);

// The report itself. `errOut` (null: the process standard error) gets the
// warning about an ignored TAVRIN_BASE_URL. Fails with "not logged in", with
// Resolve's error, or when the output cannot be written; a failed probe is
// part of the report, not a failure.
Result<void> Status(std::ostream& out, const http::Client* client, const gateway::ProbeFunc& probe, const EnvMap* env,
                    std::ostream* errOut, bool asJSON);

// The URL the probe goes to: the base URL from scheme, host and path alone;
// nullopt when it cannot be parsed as a base URL.
std::optional<std::string> statusProbeURL(std::string_view baseURL);

// Runs the tool inventory in its own task while the probe runs here, and
// returns both once both are done. Without a probe URL the probe result is
// errInvalidBaseURL.
statusReport statusSections(const credentials::Creds& creds, const std::optional<std::string>& probeURL,
                            const http::Client& client, const gateway::ProbeFunc& probe);

// Runs the probe in a task of its own under statusProbeTimeout and waits for
// it at most that long plus 500 ms; a later answer is dropped and reported
// as ErrDeadlineExceeded, expired. A probe that throws gives
// errProbeInternal.
probeOutcome runStatusProbe(const std::string& probeURL, const std::string& secret,
                            const http::Client& client, const gateway::ProbeFunc& probe);

// "ok", or "fail (...)" saying why, with the secret and control characters
// removed from the gateway's text.
std::string statusProbeLine(const std::optional<Error>& err, bool expired, std::string_view secret);

// Prints what the credential is and where it came from; the secret only
// redacted.
void writeStatusCredentialBlock(std::ostream& out, std::string_view source, const credentials::Creds& creds);

// Prints the report as one compact JSON line with keys kind, source,
// base_url, probe, tools in that order. Fails when it cannot be encoded or
// written.
Result<void> writeStatusJSON(std::ostream& out, std::string_view source, std::string_view probeLine,
                             const std::vector<toolStatus>& tools, const credentials::Creds& creds);

}  // namespace tavrin::app
