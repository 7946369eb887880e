// The `status` command: the credential in effect, whether the gateway takes
// it (a model-list probe), and the tools table, as text lines or as one JSON
// object. It only reads files and never prints the credential.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_env.hpp"
#include "app/status_tools.hpp"
#include "base/context.hpp"
#include "base/env.hpp"
#include "base/error.hpp"
#include "base/http.hpp"
#include "credentials/credentials.hpp"

namespace tavrin::app {

// Recognised by identity: the probe could not be tried, as the base URL does
// not parse.
extern const Error ErrInvalidBaseURL;
// Recognised by identity: the probe threw, or no thread could run it.
extern const Error ErrProbeInternal;

// What a probe task reports: its error (none on success) and whether its
// deadline had passed when it ended.
struct ProbeOutcome {
  std::optional<Error> err;
  bool expired = false;
};

// What the probe and the inventory found together.
struct StatusReport {
  std::vector<ToolStatus> tools;
  ProbeOutcome probe;
};

// The usage text of `status`, printed as it stands.
extern const std::string kStatusUsage;

// `status [--json]`: Status, a failure reported on env.err with status 1; 2
// on a usage error. A help word anywhere prints the usage on env.out.
int RunStatus(CommandEnv& env, Args args);

// The report itself, on env.out; the warning about an ignored
// TAVRIN_BASE_URL goes to env.err. Fails when nothing is signed in, when the
// credential cannot be resolved, or when the output cannot be written; a
// failed probe is part of the report, not a failure.
Result<void> Status(CommandEnv& env, bool asJSON);

// The URL the probe goes to: the base URL from scheme, host and path alone;
// nullopt when it cannot be parsed as a base URL.
std::optional<std::string> StatusProbeURL(std::string_view baseURL);

// Runs the tool inventory in its own task while the probe runs here, and
// returns both once both are done. Without a probe URL the probe result is
// ErrInvalidBaseURL.
StatusReport StatusSections(const CommandEnv& env, const credentials::Creds& creds,
                            const std::optional<std::string>& probeURL);

// Runs the model-list probe through `client` in a task of its own under
// `limit` (below 1 ms: 10 s) and waits for it at most that long plus
// 500 ms; a later answer is dropped and reported as ErrDeadlineExceeded,
// expired. A probe that throws gives ErrProbeInternal.
ProbeOutcome RunStatusProbe(const std::string& probeURL, const std::string& secret, const http::Client& client,
                            std::chrono::milliseconds limit);

// "ok", or "fail (...)" saying why, with the secret and control characters
// removed from the gateway's text.
std::string StatusProbeLine(const std::optional<Error>& err, bool expired, std::string_view secret);

// Prints what the credential is and where it came from; the secret only
// redacted.
void WriteStatusCredentialBlock(std::ostream& out, std::string_view source, const credentials::Creds& creds);

// Prints the report as one compact JSON line with keys kind, source,
// base_url, probe, tools in that order. Fails when it cannot be encoded or
// written.
Result<void> WriteStatusJSON(std::ostream& out, std::string_view source, std::string_view probeLine,
                             const std::vector<ToolStatus>& tools, const credentials::Creds& creds);

}  // namespace tavrin::app
