/*
 * Carries out a recipe's configure block by dispatching on its strategy name, and implements the
 * strategy that writes a shell snippet. WriteEnvSnippet prepares the folder, backs up the old file
 * and replaces it with two lines built by ExportLine. ExportLine uses double quotes when a shell
 * would read them back unchanged and single quotes otherwise.
 */
#include "configure/run.hpp"

#include "base/format.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "configure/backup.hpp"
#include "configure/pi.hpp"
#include "fsutil/atomic.hpp"

namespace tavrin::configure {

Result<std::string> Run(const TemplateValues& values, const recipes::Recipe& recipe, const Folders& folders) {
  if (!recipe.Configure) return Fail(Errorf("recipe %s has no configure block", recipe.ID));
  const recipes::ConfigureSpec& spec = *recipe.Configure;
  if (spec.Strategy == "pi_models_auth") {
    if (auto ok = ConfigurePi(values, spec, folders.home); !ok) return Fail(ok.error());
    return Format("Configured %s (Pi models/auth/settings)", recipe.DisplayName);
  }
  if (spec.Strategy == "write_env_snippet") {
    if (auto ok = WriteEnvSnippet(values, folders.tavrinDir); !ok) return Fail(ok.error());
    return std::string("Wrote Tavrin env snippet (~/.config/tavrin/env.sh)");
  }
  if (spec.Strategy == "merge_json") {
    if (auto ok = ConfigureMergeJSON(values, spec, folders.home); !ok) return Fail(ok.error());
    return Format("Configured %s (%s)", recipe.DisplayName, spec.Path);
  }
  return Fail(Errorf("unsupported configure strategy %q", spec.Strategy));
}

namespace {

// Whether a shell reads `quoted` (the %q form of `value`) back as `value`
// inside double quotes: only the escapes \" and \\ may occur, and nothing
// the shell would expand.
bool DoubleQuotesSafe(std::string_view value, std::string_view quoted) {
  if (value.find_first_of("$`") != std::string_view::npos) return false;
  std::size_t escapes = 0;
  for (char c : value)
    if (c == '"' || c == '\\') ++escapes;
  // Quote adds two outer quotes and one backslash per counted character, so a longer result means
  // it used some other escape. The three characters a"b become six, which is 3 + 1 + 2 and passes;
  // a lone tab becomes "\t", four characters against 1 + 0 + 2, and fails.
  return quoted.size() == value.size() + escapes + 2;
}

// A single-quoted shell string cannot hold a single quote, so each one closes the string, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'.
std::string SingleQuoted(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

// Only the value is quoted; `name` goes in as given and must be a valid shell variable name.
std::string ExportLine(std::string_view name, std::string_view value) {
  std::string quoted = text::Quote(value);
  if (!DoubleQuotesSafe(value, quoted)) quoted = SingleQuoted(value);
  return Format("export %s=%s\n", name, quoted);
}

Result<void> WriteEnvSnippet(const TemplateValues& values, const Result<std::filesystem::path>& tavrinDir) {
  if (!tavrinDir) return Fail(tavrinDir.error());
  const std::filesystem::path& dir = *tavrinDir;
  if (auto ok = fs::MkdirAll(dir, 0700); !ok) return ok;
  const std::filesystem::path target = dir / "env.sh";
  if (auto b = Backup(target); !b) return Fail(b.error());
  // A key missing from `values` yields an empty string, so its variable is still exported, as
  // empty.
  auto value = [&](std::string_view key) {
    auto it = values.find(key);
    return it != values.end() ? it->second : std::string();
  };
  const std::string snippet =
      ExportLine("TAVRIN_BASE_URL", value("baseUrl")) + ExportLine("TAVRINHQ_API_KEY", value("apiKey"));
  return fsutil::AtomicWriteFile(target, snippet, 0600);
}

}  // namespace tavrin::configure
