#include "app/status.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "app/warnings.hpp"
#include "base/flags.hpp"
#include "base/format.hpp"
#include "base/json.hpp"
#include "credentials/resolve.hpp"
#include "gateway/account.hpp"
#include "gateway/baseurl.hpp"
#include "gateway/redact.hpp"

namespace tavrin::app {

const Error ErrInvalidBaseURL("invalid base URL");
const Error ErrProbeInternal("internal error");

// clang-format off
const std::string kStatusUsage = std::string(
    "Usage: tavrin status [--json]\n"
    "\n"
    "Prints the selected credential (kind, base URL, the key redacted or the session\n"
    "client and device), the gateway probe result, and a Tools table: one row per\n"
    "supported tool with INSTALLED, VERSION and CONFIGURED. Status uses the same\n"
    "credential as the other commands, so TAVRINHQ_API_KEY applies and\n"
    "TAVRIN_BASE_URL applies to a key. A source: line says where the credential came\n"
    "from: source is environment only when TAVRINHQ_API_KEY is set;\n"
    "TAVRIN_BASE_URL changes the URL of a key and is ignored for a session, whether\n"
    "saved or a ") + std::string(credentials::SessionTokenPrefix) + std::string(
    " token in TAVRINHQ_API_KEY.\n"
    "A warning on stderr says when TAVRIN_BASE_URL is ignored.\n"
    "\n"
    "  --json   print one object instead of the text lines and the table:\n"
    "           {\"kind\":\"key\",\"source\":\"saved login\",\"base_url\":\"...\",\"probe\":\"ok\",\"tools\":[\n"
    "            {\"name\":\"claude\",\"installed\":true,\"version\":\"...\",\"configured\":null}, ...]}\n"
    "\n"
    "VERSION is the first non-blank line of <tool> --version, sanitized and capped,\n"
    "asked in parallel with a 2 s bound. CONFIGURED is yes, no, unreadable, or\n"
    "unsupported file, and \"-\" for the launchers, which write nothing. The gateway\n"
    "probe has its own 10 s bound: in text mode the lines above it are printed while\n"
    "the probe and the version commands run concurrently, and the probe line and\n"
    "the Tools table follow when both are done. Only that bound prints\n"
    "\"fail (timed out after 10s)\"; any other probe error is printed with control\n"
    "characters removed and the credential redacted, capped at 512 bytes, and a\n"
    "probe that panics prints \"fail (internal error)\". status only reads files and\n"
    "never prints the credential.\n");
// clang-format on

namespace {

constexpr auto kProbeGrace = std::chrono::milliseconds(500);
constexpr int kSessionFieldCap = 128;
constexpr int kProbeErrorCap = 512;

// The probe's one-slot queue. The probe task keeps its own reference, so an
// answer that comes after the caller gave up lands here and is dropped
// with the last reference.
struct ProbeSlot {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<ProbeOutcome> outcome;
};

// Set by the inventory task once its rows are in place.
struct InventorySlot {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::vector<ToolStatus> rows;
};

bool IsHelpWord(std::string_view arg) { return arg == "--help" || arg == "-h" || arg == "-help"; }

std::string SourceLabel(const EnvMap& vars) {
  return credentials::HasEnvironmentCredential(vars) ? "environment" : "saved login";
}

}  // namespace

int RunStatus(CommandEnv& env, Args args) {
  for (const std::string& arg : args) {
    if (IsHelpWord(arg)) {
      env.out << kStatusUsage << std::flush;
      return 0;
    }
  }
  std::ostream& err = env.err;
  flags::FlagSet set("status");
  set.SetOutput(&err);
  set.SetUsage([&err](const flags::FlagSet&) { err << kStatusUsage << std::flush; });
  bool* asJSON = set.Bool("json", false, "print one JSON object instead of the text lines");
  if (!set.Parse(std::vector<std::string>(args.begin(), args.end()))) return 2;
  if (set.NArg() > 0) {
    err << Format("status failed: unexpected argument %q\n", set.Arg(0)) << std::flush;
    return 2;
  }
  if (auto done = Status(env, *asJSON); !done) {
    env.out.flush();
    err << Format("status failed: %v\n", done.error()) << std::flush;
    return 1;
  }
  return 0;
}

Result<void> Status(CommandEnv& env, bool asJSON) {
  std::ostream& out = env.out;
  auto creds = credentials::Resolve(env.credentials, env.vars);
  if (!creds) {
    if (creds.error().is(credentials::ErrNoCredentials)) return Fail(Error("not logged in"));
    return Fail(creds.error());
  }
  if (creds->Kind() == credentials::CredKind::kNone) return Fail(Error("not logged in"));
  WriteIgnoredBaseURLWarning(env.err, *creds);

  const std::string source = SourceLabel(env.vars);
  if (!asJSON) {
    WriteStatusCredentialBlock(out, source, *creds);
    // These lines stay on screen while the probe and the tools are asked.
    out.flush();
  }
  const StatusReport report = StatusSections(env, *creds, StatusProbeURL(creds->BaseURL));
  const std::string secret = creds->Credential();
  const std::string line = StatusProbeLine(report.probe.err, report.probe.expired, secret);
  if (asJSON) return WriteStatusJSON(out, source, line, report.tools, *creds);

  out << Format("probe: %s\n", line) << "\n";
  return WriteToolsTable(out, report.tools);
}

std::optional<std::string> StatusProbeURL(std::string_view baseURL) {
  return gateway::StrippedBaseURL(baseURL);
}

StatusReport StatusSections(const CommandEnv& env, const credentials::Creds& creds,
                            const std::optional<std::string>& probeURL) {
  const std::string secret = creds.Credential();
  auto inventory = std::make_shared<InventorySlot>();
  // The task is joined before this returns, so it may use `env` itself.
  auto collect = [inventory, &env, secret] {
    std::vector<ToolStatus> rows = CollectToolsSafely(env, secret);
    std::lock_guard lock(inventory->mu);
    inventory->rows = std::move(rows);
    inventory->done = true;
    inventory->cv.notify_all();
  };
  std::optional<std::thread> task;
  try {
    task.emplace(collect);
  } catch (...) {
    // No thread to spare: gather the tools first, then probe.
    collect();
  }

  StatusReport report;
  report.probe.err = ErrInvalidBaseURL;
  if (probeURL) report.probe = RunStatusProbe(*probeURL, secret, env.http, env.timeouts.statusProbe);

  if (task) task->join();
  std::lock_guard lock(inventory->mu);
  report.tools = std::move(inventory->rows);
  return report;
}

ProbeOutcome RunStatusProbe(const std::string& probeURL, const std::string& secret, const http::Client& client,
                            std::chrono::milliseconds limit) {
  if (limit < std::chrono::milliseconds(1)) limit = std::chrono::seconds(10);
  const Context ctx = Context().WithCancel().WithTimeout(limit);
  auto slot = std::make_shared<ProbeSlot>();

  struct ProbeJob {
    std::string url, secret;
    http::Client client;
  };
  auto job = std::make_unique<ProbeJob>(ProbeJob{probeURL, secret, client});
  auto task = [slot, ctx, job = std::move(job)]() mutable {
    ProbeOutcome outcome;
    try {
      auto res = gateway::ProbeModels(ctx, job->url, job->secret, job->client);
      if (!res) outcome.err = res.error();
      // The transport's own timer can end the request a moment before this
      // clock reaches the deadline; its deadline error counts as expiry too.
      outcome.expired = (outcome.err && outcome.err->is(ErrDeadlineExceeded)) ||
                        (ctx.Deadline() && Context::Clock::now() >= *ctx.Deadline());
    } catch (...) {
      outcome = ProbeOutcome{ErrProbeInternal, false};
    }
    // Let go of the client before answering: once the command has its
    // answer it may exit, and the connection must not be torn down on this
    // thread at that moment.
    job.reset();
    std::lock_guard lock(slot->mu);
    slot->outcome = std::move(outcome);
    slot->cv.notify_all();
  };
  std::thread worker;
  try {
    worker = std::thread(std::move(task));
  } catch (...) {
    ctx.Cancel();
    return ProbeOutcome{ErrProbeInternal, false};
  }

  ProbeOutcome result{ErrDeadlineExceeded, true};
  bool answered = false;
  {
    std::unique_lock lock(slot->mu);
    answered = slot->cv.wait_for(lock, limit + kProbeGrace, [&] { return slot->outcome.has_value(); });
    if (answered) result = *slot->outcome;
  }
  ctx.Cancel();
  // A probe that answered has only its thread's own clean-up left (the TLS
  // library's per-thread state among it), so it is waited for; a late one is
  // abandoned and keeps its own reference to the slot.
  if (answered)
    worker.join();
  else
    worker.detach();
  return result;
}

std::string StatusProbeLine(const std::optional<Error>& err, bool expired, std::string_view secret) {
  if (!err) return "ok";
  if (err->is(ErrInvalidBaseURL)) return "fail (invalid base URL)";
  if (err->is(ErrProbeInternal)) return Format("fail (%v)", *err);
  // Always the default bound's text: only that bound ends a probe this way.
  if (expired) return Format("fail (timed out after %s)", "10s");
  return Format("fail (%s)", gateway::CleanServerText(err->message(), secret, kProbeErrorCap));
}

void WriteStatusCredentialBlock(std::ostream& out, std::string_view source, const credentials::Creds& creds) {
  const bool session = creds.Kind() == credentials::CredKind::kSession;
  out << (session ? "Signed in with a device session" : "Using an API key") << "\n";
  out << Format("source: %s\n", source);
  out << Format("base_url: %s\n", gateway::DisplayBaseURL(creds.BaseURL));
  if (!session) {
    // The key may come from the environment: its shown ends are cleaned too.
    out << Format("api_key: %s\n", gateway::SanitizeText(credentials::RedactKey(creds.APIKey)));
    return;
  }
  out << "kind: ide_session\n";
  if (!creds.Session->ClientID.empty())
    out << Format("client: %s\n", gateway::SanitizeTextCapped(creds.Session->ClientID, kSessionFieldCap));
  if (!creds.Session->DeviceLabel.empty())
    out << Format("device: %s\n", gateway::SanitizeTextCapped(creds.Session->DeviceLabel, kSessionFieldCap));
}

Result<void> WriteStatusJSON(std::ostream& out, std::string_view source, std::string_view probeLine,
                             const std::vector<ToolStatus>& tools, const credentials::Creds& creds) {
  std::vector<json::ObjectWriter> rows;
  for (const ToolStatus& t : tools) {
    json::ObjectWriter row(true);
    row.field("name", t.name).field("installed", t.installed).field("version", t.version);
    row.field("configured", t.configured);
    rows.push_back(std::move(row));
  }
  json::ObjectWriter doc(true);
  doc.field("kind", credentials::KindName(creds.Kind()))
      .field("source", source)
      .field("base_url", gateway::DisplayBaseURL(creds.BaseURL))
      .field("probe", probeLine)
      .field("tools", rows);
  auto text = doc.finish();
  if (!text) return Fail(text.error());
  out << Format("%s\n", *text);
  out.flush();
  if (!out) return Fail(Error("write status: output stream failed"));
  return {};
}

}  // namespace tavrin::app
