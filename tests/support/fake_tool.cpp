#include "fake_tool.hpp"

#include <sstream>

namespace tavrin::testsupport {

namespace {

// The text as one single-quoted shell word.
std::string ShellQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += "'";
  return out;
}

std::vector<std::string> SplitNul(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t end = s.find('\0', start);
    if (end == std::string::npos) end = s.size();
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string Seconds(std::chrono::milliseconds d) {
  std::ostringstream ss;
  ss << d.count() / 1000 << '.';
  long ms = static_cast<long>(d.count() % 1000);
  ss << (ms < 100 ? "0" : "") << (ms < 10 ? "0" : "") << ms;
  return ss.str();
}

}  // namespace

FakeTool::FakeTool(std::string name, FakeToolOptions options) : name_(std::move(name)) {
  const std::string base = ShellQuote((dir_.path() / ("." + name_)).string());
  std::string s = "#!/bin/sh\n";
  s += "b=" + base + "\n";
  s += "printf 'x\\n' >> \"$b.runs\"\n";
  s += ": > \"$b.args\"\n";
  s += "for a in \"$@\"; do printf '%s\\000' \"$a\" >> \"$b.args\"; done\n";
  s += ": > \"$b.env\"\n";
  for (const std::string& v : options.recordEnv) {
    s += "if [ \"${" + v + "+set}\" = set ]; then printf '%s=%s\\000' " + v + " \"$" + v +
         "\" >> \"$b.env\"; fi\n";
  }
  if (!options.extraScript.empty()) s += options.extraScript + "\n";
  if (options.sleep.count() > 0) s += "sleep " + Seconds(options.sleep) + " >/dev/null 2>&1 </dev/null\n";
  if (!options.stdoutText.empty()) s += "printf '%s' " + ShellQuote(options.stdoutText) + "\n";
  if (!options.stderrText.empty()) s += "printf '%s' " + ShellQuote(options.stderrText) + " >&2\n";
  s += "exit " + std::to_string(options.exitCode) + "\n";
  dir_.WriteFile(name_, s, 0755);

  if (options.prependToPath) {
    const char* old = std::getenv("PATH");
    std::string path = dir_.path().string();
    if (old && *old) path += std::string(":") + old;
    path_.Set("PATH", path);
  }
}

int FakeTool::Runs() const {
  auto runs = dir_.ReadFile("." + name_ + ".runs");
  if (!runs) return 0;
  int n = 0;
  for (char c : *runs) n += (c == '\n');
  return n;
}

std::vector<std::string> FakeTool::Args() const {
  auto args = dir_.ReadFile("." + name_ + ".args");
  return args ? SplitNul(*args) : std::vector<std::string>{};
}

std::map<std::string, std::string> FakeTool::Env() const {
  std::map<std::string, std::string> out;
  auto env = dir_.ReadFile("." + name_ + ".env");
  if (!env) return out;
  for (const std::string& kv : SplitNul(*env)) {
    std::size_t eq = kv.find('=');
    if (eq != std::string::npos) out[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  return out;
}

}  // namespace tavrin::testsupport
