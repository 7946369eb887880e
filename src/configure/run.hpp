// The configuration engine's entry: carries out a recipe's configure block.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "base/home.hpp"
#include "configure/merge.hpp"
#include "recipes/recipes.hpp"

namespace tavrin::configure {

// Where the engine's files are.
struct Folders {
  fs::HomeDirFunc home;                     // what "~" in a recipe's paths stands for
  Result<std::filesystem::path> tavrinDir;  // the program's own configuration folder, or why there is none
};

// Runs the recipe's strategy with `values` and returns the line to show the
// user. Fails when the recipe has no configure block or names a strategy
// this command does not run (OpenCode's is the launcher's), or with the
// strategy's own error.
Result<std::string> Run(const TemplateValues& values, const recipes::Recipe& recipe, const Folders& folders);

// Writes "env.sh" in `tavrinDir` (created when missing), exporting
// TAVRIN_BASE_URL and TAVRINHQ_API_KEY, after backing up the old file.
// Fails with the folder's own error, or MkdirAll's, Backup's or
// AtomicWriteFile's.
Result<void> WriteEnvSnippet(const TemplateValues& values, const Result<std::filesystem::path>& tavrinDir);

// One `export NAME=value` line of the snippet, line feed included. The value
// is double-quoted with backslash escapes (%q); a value holding "$" or "`",
// or characters that such quoting would turn into escapes a shell does not
// read back, is single-quoted instead, so sourcing the file never runs
// anything and always yields the value itself.
std::string ExportLine(std::string_view name, std::string_view value);

}  // namespace tavrin::configure
