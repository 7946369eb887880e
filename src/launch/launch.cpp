/*
 * Works out the environment a launched tool receives. ClaudeVars, CopilotVars and OpencodeVars
 * each describe one tool's changes as a ChildVars, and ChildEnv applies such a description to the
 * parent's "NAME=value" entries. Removal touches parent entries only and the overrides are
 * appended afterwards, so a name may be both stripped and set. The overrides hold the credential
 * in clear; SafeText masks it in text.
 */
#include "launch/launch.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "launch/catalog.hpp"
#include "launch/opencode.hpp"

namespace tavrin::launch {

namespace {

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

}  // namespace

std::string SafeText(std::string_view textIn, std::string_view credential) {
  std::string out(textIn);
  // An empty search string matches at every position without moving `pos`, so the loop below would
  // never end.
  if (credential.empty()) return out;
  const std::string masked = text::SanitizeText(credentials::RedactKey(credential));
  std::string result;
  std::size_t pos = 0;
  // The search runs over the untouched copy while the output grows separately, so inserted masks
  // are not searched again. With credential "abc" in "x abc y", the hit is at 2, `pos` becomes 5
  // and " y" is appended after the loop.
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

ChildVars ClaudeVars(const credentials::Creds& creds, const CommandFlags& flags,
                     const std::vector<std::string>& parent) {
  ChildVars v;
  Overrides& o = v.overrides;
  // Set to empty rather than stripped: the shell's key is dropped and the child finds the variable
  // defined without a value.
  o["ANTHROPIC_API_KEY"] = "";
  o["ANTHROPIC_BASE_URL"] = AnthropicBaseURL(creds.BaseURL);
  o["ANTHROPIC_AUTH_TOKEN"] = creds.Credential();
  for (const RoleEnvVar& r : kRoleEnvVars) {
    auto it = flags.roles.find(std::string(r.role));
    if (it != flags.roles.end()) o[std::string(r.envVar)] = it->second;
  }
  // A variable that is present but empty counts as unset here and gets the default; a user's
  // non-empty value passes through ChildEnv, as it is not in the strip list.
  if (!ParentEnvValue("CLAUDE_CODE_MAX_OUTPUT_TOKENS", parent)) o["CLAUDE_CODE_MAX_OUTPUT_TOKENS"] = "32000";
  v.stripNames = kClaudeStripEnv;
  return v;
}

ChildVars CopilotVars(const credentials::Creds& creds, const CommandFlags& flags) {
  ChildVars v;
  v.overrides = {
      {"COPILOT_PROVIDER_TYPE", "openai"},
      {"COPILOT_PROVIDER_BASE_URL", OpenAIBaseURL(creds.BaseURL)},
      {"COPILOT_PROVIDER_API_KEY", creds.Credential()},
      {"COPILOT_MODEL", flags.model},
  };
  v.stripNames = {"COPILOT_MODEL"};
  // Clears every provider setting of the user's shell, including ones not set above, so none mixes
  // with the gateway's.
  v.stripPrefixes = {"COPILOT_PROVIDER_"};
  return v;
}

ChildVars OpencodeVars(const credentials::Creds& creds, std::string inlineConfig) {
  ChildVars v;
  // The provider block refers to this variable as "{env:TAVRINHQ_API_KEY}", so the two names must
  // stay equal.
  v.overrides = {{"TAVRINHQ_API_KEY", creds.Credential()},
                 {std::string(kOpencodeConfigVariable), std::move(inlineConfig)}};
  v.stripNames = {std::string(kOpencodeConfigVariable)};
  return v;
}

std::vector<std::string> ChildEnv(const std::vector<std::string>& parent, const ChildVars& vars) {
  std::vector<std::string> dropNames;
  // Dropping the parent's entry for each override keeps a name from appearing twice, even when the
  // shell spells it in another case.
  for (const auto& [name, value] : vars.overrides) dropNames.push_back(text::ToUpper(name));
  for (const std::string& n : vars.stripNames) dropNames.push_back(text::ToUpper(n));
  std::vector<std::string> prefixes;
  for (const std::string& p : vars.stripPrefixes) prefixes.push_back(text::ToUpper(p));

  std::vector<std::string> out;
  for (const std::string& entry : parent) {
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = text::ToUpper(std::string_view(entry).substr(0, eq));
    if (std::find(dropNames.begin(), dropNames.end(), name) != dropNames.end()) continue;
    // A name shorter than the prefix simply compares unequal. An empty prefix would match every
    // name and drop the whole parent environment.
    if (std::any_of(prefixes.begin(), prefixes.end(),
                    [&](const std::string& p) { return name.compare(0, p.size(), p) == 0; }))
      continue;
    out.push_back(entry);
  }
  // std::map keeps the override names in byte order as written.
  for (const auto& [name, value] : vars.overrides) out.push_back(name + "=" + value);
  return out;
}

std::optional<std::string> ParentEnvValue(std::string_view name, const std::vector<std::string>& parent) {
  const std::string want = text::ToUpper(name);
  for (const std::string& entry : parent) {
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    if (text::ToUpper(std::string_view(entry).substr(0, eq)) != want) continue;
    // An empty value does not end the search: for "A", the entries "A=" and "a=5" give "5".
    if (eq + 1 < entry.size()) return entry.substr(eq + 1);
  }
  return std::nullopt;
}

}  // namespace tavrin::launch
