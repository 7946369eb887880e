/*
 * Reads back the dot files a fake tool leaves in its folder: a line per run, and NUL-separated
 * arguments and variables, so values may hold newlines. A file that cannot be read counts as no
 * runs, arguments or variables.
 */
#include "fake_tool.hpp"

#include <string>

namespace tavrin::testsupport {

namespace {

std::vector<std::string> SplitNul(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t end = s.find('\0', start);
    if (end == std::string::npos) end = s.size();
    out.push_back(s.substr(start, end - start));
    // NUL ends an entry rather than separating two: "a\0\0" gives "a" and "", with no third entry.
    start = end + 1;
  }
  return out;
}

}  // namespace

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
