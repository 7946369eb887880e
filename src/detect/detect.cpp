#include "detect/detect.hpp"

#include <system_error>

#include "base/fs.hpp"

namespace tavrin::detect {

LookPathFunc WithLookPath(LookPathFunc lookPath) {
  if (lookPath) return lookPath;
  return [](std::string_view name) { return fs::LookPath(name); };
}

Result<std::filesystem::path> expandHome(const std::string& path) {
  if (path.empty() || path[0] != '~') return std::filesystem::path(path);
  // Without a home folder no tilde path can match, whatever its form.
  auto home = fs::UserHomeDir();
  if (!home) return Fail(home.error());
  if (path == "~") return *home;
  if (path[1] != '/') return std::filesystem::path(path);
  // Joined as text: path's operator/ would let a rest that starts with a
  // separator ("~//x") replace the home folder instead of going below it.
  std::filesystem::path joined = std::filesystem::path(home->string() + "/" + path.substr(2)).lexically_normal();
  // "~/" and "~/dir/" name the folder itself, without a trailing separator.
  if (joined.has_relative_path() && !joined.has_filename()) joined = joined.parent_path();
  return joined.make_preferred();
}

bool ruleMatches(const std::vector<std::string>& which, const std::string& pathExists,
                 const LookPathFunc& lookPath) {
  if (!pathExists.empty()) {
    if (auto p = expandHome(pathExists)) {
      std::error_code ec;
      // exists() follows links, so a dangling link is no match.
      if (std::filesystem::exists(*p, ec)) return true;
    }
  }
  if (!lookPath) return false;
  for (const std::string& name : which)
    if (lookPath(name)) return true;
  return false;
}

bool Detected(const recipes::Recipe& recipe, const LookPathFunc& lookPath) {
  for (const recipes::DetectSpec& rule : recipe.Detect)
    if (ruleMatches(rule.Which, rule.PathExists, lookPath)) return true;
  return false;
}

}  // namespace tavrin::detect
