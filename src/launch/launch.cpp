#include "launch/launch.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>

#include "base/format.hpp"
#include "base/fs.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "credentials/resolve.hpp"
#include "gateway/account.hpp"
#include "gateway/baseurl.hpp"
#include "gateway/client.hpp"
#include "launch/catalog.hpp"
#include "launch/commands.hpp"
#include "launch/opencode.hpp"

namespace tavrin::launch {

namespace {

constexpr std::string_view kClaudeInstallURL = "https://docs.tavrinhq.com/docs/agents/claude-code";
constexpr std::string_view kCopilotInstallURL = "https://docs.tavrinhq.com/docs/agents/copilot-cli";
constexpr std::string_view kOpencodeInstallURL = "https://docs.tavrinhq.com/docs/agents/opencode";

// Model choices, cloud-provider switches, provider URLs and custom headers
// the user's shell may hold: Claude Code must see none of them, only the roles
// given on our command line.
const std::vector<std::string> kClaudeStripEnv = {
    "ANTHROPIC_MODEL",
    "ANTHROPIC_SMALL_FAST_MODEL",
    "ANTHROPIC_DEFAULT_OPUS_MODEL",
    "ANTHROPIC_DEFAULT_SONNET_MODEL",
    "ANTHROPIC_DEFAULT_HAIKU_MODEL",
    "ANTHROPIC_DEFAULT_FABLE_MODEL",
    "CLAUDE_CODE_SUBAGENT_MODEL",
    "ANTHROPIC_CUSTOM_HEADERS",
    "CLAUDE_CODE_USE_BEDROCK",
    "CLAUDE_CODE_USE_VERTEX",
    "CLAUDE_CODE_USE_FOUNDRY",
    "ANTHROPIC_BEDROCK_BASE_URL",
    "ANTHROPIC_VERTEX_BASE_URL",
    "ANTHROPIC_FOUNDRY_BASE_URL",
    "ANTHROPIC_FOUNDRY_RESOURCE",
};

constexpr auto kSessionCheckTimeout = std::chrono::seconds(10);

// The parent environment from the hook, or the process's own.
std::vector<std::string> parentEnv(const Options& opts) {
  return opts.ParentEnv ? opts.ParentEnv() : processEnvironment();
}

// Checks the command line for "--remove" before the first "--"; returns the
// exit status when it decided the run.
std::optional<int> removalCheck(const std::string& tool, const std::vector<std::string>& args,
                                const Options& opts) {
  bool found = false;
  for (const std::string& a : args) {
    if (a == "--") break;
    if (a == "--remove") found = true;
  }
  if (!found) return std::nullopt;
  if (args.size() == 1) {
    if (tool == "opencode") return opencodeRemove(opts);
    opts.output() << Format("%s: nothing persistent was written\n", tool);
    return 0;
  }
  opts.warnings() << Format("%s: --remove takes no other arguments; see tavrin %s --help\n", tool, tool);
  return 2;
}

Overrides claudeOverrides(const credentials::Creds& creds, const commandFlags& flags, const Options& opts) {
  Overrides o;
  o["ANTHROPIC_API_KEY"] = "";
  o["ANTHROPIC_BASE_URL"] = AnthropicBaseURL(creds.BaseURL);
  o["ANTHROPIC_AUTH_TOKEN"] = creds.Credential();
  for (const roleEnvVar& r : roleEnvVars) {
    auto it = flags.roles.find(std::string(r.role));
    if (it != flags.roles.end()) o[std::string(r.envVar)] = it->second;
  }
  if (!parentEnvValue("CLAUDE_CODE_MAX_OUTPUT_TOKENS", opts)) o["CLAUDE_CODE_MAX_OUTPUT_TOKENS"] = "32000";
  return o;
}

Overrides copilotOverrides(const credentials::Creds& creds, const commandFlags& flags) {
  return {
      {"COPILOT_PROVIDER_TYPE", "openai"},
      {"COPILOT_PROVIDER_BASE_URL", OpenAIBaseURL(creds.BaseURL)},
      {"COPILOT_PROVIDER_API_KEY", creds.Credential()},
      {"COPILOT_MODEL", flags.model},
  };
}

}  // namespace

Result<credentials::Creds> Resolve(const std::optional<EnvMap>& env) {
  auto creds = credentials::Resolve(env);
  if (!creds) return Fail(Errorf("%w; run tavrin login", creds.error()));
  return creds;
}

std::string safeText(std::string_view textIn, std::string_view credential) {
  std::string out(textIn);
  if (credential.empty()) return out;
  const std::string masked = text::SanitizeText(credentials::RedactKey(credential));
  std::string result;
  std::size_t pos = 0;
  for (;;) {
    const auto hit = out.find(credential, pos);
    if (hit == std::string::npos) break;
    result.append(out, pos, hit - pos);
    result += masked;
    pos = hit + credential.size();
  }
  result.append(out, pos, std::string::npos);
  return result;
}

int probeSession(const credentials::Creds& creds, const Options& opts) {
  const Context ctx = Context().WithTimeout(kSessionCheckTimeout);
  const std::string token = creds.Credential();
  auto me = gateway::FetchMe(ctx, creds.BaseURL, token, gateway::OptionalClient(opts.HTTPClient));
  if (me) return 0;
  if (gateway::StatusOf(me.error()) == 401) {
    opts.warnings() << "your TavrinHQ session has expired or was revoked; run `tavrin login`\n";
    return 1;
  }
  opts.warnings() << Format("warning: could not verify the session (%s); launching anyway\n",
                            safeText(me.error().message(), token));
  return 0;
}

std::vector<std::string> childEnv(const std::vector<std::string>& parent, const Overrides& overrides,
                                  const std::vector<std::string>& stripNames,
                                  const std::vector<std::string>& stripPrefixes) {
  std::vector<std::string> dropNames;
  for (const auto& [name, value] : overrides) dropNames.push_back(text::ToUpper(name));
  for (const std::string& n : stripNames) dropNames.push_back(text::ToUpper(n));
  std::vector<std::string> prefixes;
  for (const std::string& p : stripPrefixes) prefixes.push_back(text::ToUpper(p));

  std::vector<std::string> out;
  for (const std::string& entry : parent) {
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = text::ToUpper(std::string_view(entry).substr(0, eq));
    if (std::find(dropNames.begin(), dropNames.end(), name) != dropNames.end()) continue;
    if (std::any_of(prefixes.begin(), prefixes.end(),
                    [&](const std::string& p) { return name.compare(0, p.size(), p) == 0; }))
      continue;
    out.push_back(entry);
  }
  // std::map keeps the override names in byte order as written.
  for (const auto& [name, value] : overrides) out.push_back(name + "=" + value);
  return out;
}

std::optional<std::string> parentEnvValue(std::string_view name, const Options& opts) {
  const std::string want = text::ToUpper(name);
  for (const std::string& entry : parentEnv(opts)) {
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    if (text::ToUpper(std::string_view(entry).substr(0, eq)) != want) continue;
    if (eq + 1 < entry.size()) return entry.substr(eq + 1);
  }
  return std::nullopt;
}

std::vector<std::string> processEnvironment() { return process::Environ(); }

std::pair<int, std::optional<Error>> Start(const std::string& tool, std::string_view installURL,
                                           const std::vector<std::string>& passthrough,
                                           const Overrides& overrides, const Options& opts) {
  Result<std::filesystem::path> found =
      opts.FindExecutable ? opts.FindExecutable(tool) : fs::LookPath(tool);
  if (!found) return {1, Errorf("install %s: %s (binary not found on PATH)", tool, installURL)};

  std::vector<std::string> args;
  args.push_back(tool);
  args.insert(args.end(), passthrough.begin(), passthrough.end());
  const std::vector<std::string> env =
      childEnv(parentEnv(opts), overrides, opts.StripEnvNames, opts.StripEnvPrefixes);

  // The child shares our standard streams: what we printed must come first.
  opts.output().flush();
  opts.warnings().flush();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  Result<int> status =
      opts.RunProcess ? opts.RunProcess(found->string(), args, env) : execProcess(found->string(), args, env);
  if (!status) return {1, status.error()};
  return {*status, std::nullopt};
}

int Run(const std::string& tool, const std::vector<std::string>& args, const Options& opts) {
  if (auto decided = removalCheck(tool, args, opts)) return *decided;

  const parseResult parsed = parseFlags(tool, args);
  if (parsed.error) {
    opts.warnings() << Format("%s: %v\n", tool, *parsed.error);
    return 2;
  }
  if (parsed.help) {
    printToolUsage(tool, opts.output());
    return 0;
  }
  const commandFlags& flags = parsed.flags;

  auto creds = Resolve(opts.Env);
  if (!creds) {
    opts.warnings() << creds.error().message() << '\n';
    return 1;
  }
  opts.warnings() << credentials::IgnoredBaseURLWarning(*creds, gateway::ShowBaseURL);

  if (creds->Kind() == credentials::CredKind::kSession) {
    if (int status = probeSession(*creds, opts); status != 0) return status;
  }

  Options child = opts;
  Overrides overrides;
  std::string_view installURL;
  if (tool == "claude") {
    overrides = claudeOverrides(*creds, flags, opts);
    child.StripEnvNames = kClaudeStripEnv;
    installURL = kClaudeInstallURL;
  } else if (tool == "copilot") {
    overrides = copilotOverrides(*creds, flags);
    child.StripEnvNames = {"COPILOT_MODEL"};
    child.StripEnvPrefixes = {"COPILOT_PROVIDER_"};
    installURL = kCopilotInstallURL;
  } else {
    if (flags.setup) return opencodeSetup(*creds, opts);
    const catalogResult catalog = CatalogStatus(Context(), *creds, opts);
    auto inline_ = opencodeInlineConfigWithin(creds->BaseURL, catalog.Models, flags.model, catalog.Available,
                                              opts.warnings());
    if (!inline_) {
      opts.warnings() << Format("opencode: %s\n", inline_.error().message());
      return 1;
    }
    overrides = {{"TAVRINHQ_API_KEY", creds->Credential()}, {std::string(OpencodeConfigVariable), *inline_}};
    child.StripEnvNames.emplace_back(OpencodeConfigVariable);
    installURL = kOpencodeInstallURL;
  }

  auto [status, err] = Start(tool, installURL, flags.passthrough, overrides, child);
  if (err) {
    opts.warnings() << Format("%s: %s\n", tool, safeText(err->message(), creds->Credential()));
    return 1;
  }
  return status;
}

}  // namespace tavrin::launch
