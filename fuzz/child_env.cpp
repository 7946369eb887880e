// The environment a tool is started with: every override appears exactly
// once (whatever the letter case of a parent entry of that name), nothing
// stripped survives, and the parent's other entries keep their order.
//
// Input: lines; "!" lines are override names (value = the rest after the
// first "="), "-" lines strip names, "*" lines strip prefixes, all others
// are parent entries.
#include <algorithm>
#include <vector>

#include "base/text.hpp"
#include "fuzz_support.hpp"
#include "launch/launch.hpp"

using namespace tavrin;

namespace {

std::string NameOf(std::string_view entry) { return std::string(entry.substr(0, entry.find('='))); }

std::string Upper(std::string_view s) { return text::ToUpper(s); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> parent;
  launch::ChildVars vars;
  launch::Overrides& overrides = vars.overrides;
  std::vector<std::string>& stripNames = vars.stripNames;
  std::vector<std::string>& stripPrefixes = vars.stripPrefixes;
  std::string_view rest = fuzz::AsText(data, size);
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.starts_with('!')) {
      line.remove_prefix(1);
      const auto eq = line.find('=');
      const std::string name(line.substr(0, eq));
      // Override names are the program's own variable names: never empty,
      // never holding "=".
      if (name.empty()) continue;
      overrides[name] = eq == std::string_view::npos ? "" : std::string(line.substr(eq + 1));
    } else if (line.starts_with('-')) {
      stripNames.emplace_back(line.substr(1));
    } else if (line.starts_with('*')) {
      stripPrefixes.emplace_back(line.substr(1));
    } else {
      parent.emplace_back(line);
    }
  }

  const std::vector<std::string> env = launch::ChildEnv(parent, vars);

  // The overrides come last, in name order, each exactly as given.
  FUZZ_CHECK(env.size() >= overrides.size(), "overrides lost");
  const std::size_t kept = env.size() - overrides.size();
  std::size_t k = kept;
  for (const auto& [name, value] : overrides) FUZZ_CHECK(env[k++] == name + "=" + value, name);

  // One entry per override name, whatever the case of the parent's.
  for (const auto& [name, value] : overrides) {
    const std::string want = Upper(name);
    const auto n = std::count_if(env.begin(), env.end(), [&](const std::string& e) {
      return e.find('=') != std::string::npos && Upper(NameOf(e)) == want;
    });
    // Two overrides may differ only in case; each then stands once.
    std::size_t sameName = 0;
    for (const auto& [other, v] : overrides) sameName += Upper(other) == want;
    FUZZ_CHECK(static_cast<std::size_t>(n) == sameName, name);
  }

  // The kept parent entries: a subsequence of the parent, each with "=",
  // none stripped.
  std::size_t p = 0;
  for (std::size_t i = 0; i < kept; ++i) {
    const std::string& e = env[i];
    while (p < parent.size() && parent[p] != e) ++p;
    FUZZ_CHECK(p < parent.size(), e);
    ++p;
    FUZZ_CHECK(e.find('=') != std::string::npos, e);
    const std::string name = Upper(NameOf(e));
    for (const std::string& s : stripNames) FUZZ_CHECK(Upper(s) != name, e);
    for (const std::string& s : stripPrefixes) FUZZ_CHECK(!name.starts_with(Upper(s)), e);
  }
  // Nothing else is dropped: every parent entry with "=" that no rule
  // removes is kept.
  std::size_t expected = 0;
  for (const std::string& e : parent) {
    if (e.find('=') == std::string::npos) continue;
    const std::string name = Upper(NameOf(e));
    bool drop = false;
    for (const auto& [o, v] : overrides) drop |= Upper(o) == name;
    for (const std::string& s : stripNames) drop |= Upper(s) == name;
    for (const std::string& s : stripPrefixes) drop |= name.starts_with(Upper(s));
    expected += !drop;
  }
  FUZZ_CHECK(kept == expected, "parent entries lost or kept wrongly");
  return 0;
}
