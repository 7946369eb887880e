// Whether an agent is installed, decided from its recipe's detection rules.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/home.hpp"
#include "recipes/recipes.hpp"

namespace tavrin::detect {

// An executable search: the full path of a program name, or an error when
// it is not found.
using LookPathFunc = std::function<Result<std::filesystem::path>(std::string_view name)>;

// True as soon as one of the recipe's rules matches; false with no rules.
// Never fails: whatever cannot be checked counts as no match. "~" expands
// to the folder `home` returns.
bool Detected(const recipes::Recipe& recipe, const LookPathFunc& lookPath, const fs::HomeDirFunc& home);

// One rule: `pathExists` (after "~" expansion) names an existing entry, or
// one of the names in `which` is found by `SearchPathList`.
bool RuleMatches(const std::vector<std::string>& which, const std::string& pathExists,
                 const LookPathFunc& lookPath, const fs::HomeDirFunc& home);

}  // namespace tavrin::detect
