// A leading "~" in a path from a recipe or the user, expanded to the home
// folder. Detection and configuration read such paths with different rules,
// so the rule is a parameter.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "base/error.hpp"

namespace tavrin::fs {

// Returns the user's home folder, or why there is none.
using HomeDirFunc = std::function<Result<std::filesystem::path>()>;

enum class TildeRule {
  // Detection looks for a file: only "~" and "~/..." are expanded, and
  // "~\x", "~user" and "" stay as written.
  kDetection,
  // Configuration writes a file: "~", "~/..." and "~\..." are expanded, and
  // "~user" and "" are refused.
  kConfiguration,
};

// `path` with a leading "~" replaced by the folder `home` returns (the
// user's home folder when `home` is empty); other paths unchanged. The rest
// after "~/" always stays below the home folder ("~//x" is <home>/x), and
// the result is clean, without a trailing separator. Fails when a tilde path
// needs the home folder and there is none, or when the rule refuses the
// path.
Result<std::filesystem::path> ExpandHome(const std::string& path, TildeRule rule, const HomeDirFunc& home = {});

}  // namespace tavrin::fs
