// Fake tools as POSIX shell scripts.
#include <cstdlib>
#include <sstream>

#include "fake_tool.hpp"

namespace tavrin::testsupport {

namespace {

// The text as one single-quoted shell word.
std::string ShellQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    // Nothing can be escaped inside single quotes, so the word is closed, an escaped quote added
    // and the word reopened: a'b becomes 'a'\''b'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += "'";
  return out;
}

std::string Seconds(std::chrono::milliseconds d) {
  std::ostringstream ss;
  ss << d.count() / 1000 << '.';
  long ms = static_cast<long>(d.count() % 1000);
  // Pads the milliseconds to three digits: 1050 ms gives 1.050, which without the zero would read
  // as 1.50.
  ss << (ms < 100 ? "0" : "") << (ms < 10 ? "0" : "") << ms;
  return ss.str();
}

}  // namespace

FakeTool::FakeTool(std::string name, FakeToolOptions options) : name_(std::move(name)) {
  const std::string base = ShellQuote((dir_.path() / ("." + name_)).string());
  std::string s = "#!/bin/sh\n";
  s += "b=" + base + "\n";
  // This file is appended to and so counts runs, while the args and env files are emptied at each
  // start and describe the last run only.
  s += "printf 'x\\n' >> \"$b.runs\"\n";
  s += ": > \"$b.args\"\n";
  s += "for a in \"$@\"; do printf '%s\\000' \"$a\" >> \"$b.args\"; done\n";
  s += ": > \"$b.env\"\n";
  for (const std::string& v : options.recordEnv) {
    // The +set form tells a set but empty variable from an unset one, which is skipped. The name
    // enters the script unquoted, so it must be a valid shell identifier.
    s += "if [ \"${" + v + "+set}\" = set ]; then printf '%s=%s\\000' " + v + " \"$" + v +
         "\" >> \"$b.env\"; fi\n";
  }
  if (!options.extraScript.empty()) s += options.extraScript + "\n";
  if (options.sleep.count() > 0) s += "sleep " + Seconds(options.sleep) + " >/dev/null 2>&1 </dev/null\n";
  if (!options.stdoutText.empty()) s += "printf '%s' " + ShellQuote(options.stdoutText) + "\n";
  if (!options.stderrText.empty()) s += "printf '%s' " + ShellQuote(options.stderrText) + " >&2\n";
  s += "exit " + std::to_string(options.exitCode) + "\n";
  path_ = dir_.WriteFile(name_, s, 0755);

  if (options.prependToPath) {
    const char* old = std::getenv("PATH");
    std::string path = dir_.path().string();
    // With PATH empty no colon is added, since an empty entry would mean the current folder.
    if (old && *old) path += std::string(":") + old;
    pathEnv_.Set("PATH", path);
  }
}

}  // namespace tavrin::testsupport
