/*
 * Checks a recipe's rules in order, each first by path and then by program name, and stops at the
 * first hit.
 */
#include "detect/detect.hpp"

#include <system_error>

#include "base/fs.hpp"
#include "base/home.hpp"

namespace tavrin::detect {

bool RuleMatches(const std::vector<std::string>& which, const std::string& pathExists,
                 const LookPathFunc& lookPath, const fs::HomeDirFunc& home) {
  if (!pathExists.empty()) {
    // A failed expansion is not an error here; the rule goes on to its program names.
    if (auto p = fs::ExpandHome(pathExists, fs::TildeRule::kDetection, home)) {
      std::error_code ec;
      // exists() follows links, so a dangling link is no match.
      if (std::filesystem::exists(*p, ec)) return true;
    }
  }
  // An empty std::function would throw when called, so without a search only the path can match.
  if (!lookPath) return false;
  for (const std::string& name : which)
    if (lookPath(name)) return true;
  return false;
}

bool Detected(const recipes::Recipe& recipe, const LookPathFunc& lookPath, const fs::HomeDirFunc& home) {
  for (const recipes::DetectSpec& rule : recipe.Detect)
    if (RuleMatches(rule.Which, rule.PathExists, lookPath, home)) return true;
  return false;
}

}  // namespace tavrin::detect
