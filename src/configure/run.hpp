// The configuration engine's entry: carries out a recipe's configure block.
#pragma once

#include <string>

#include "base/error.hpp"
#include "configure/merge.hpp"
#include "recipes/recipes.hpp"

namespace tavrin::configure {

// Runs the recipe's strategy with `values` and returns the line to show the
// user. Fails with "recipe %s has no configure block", "unsupported configure
// strategy %q" (also "opencode_setup", which the OpenCode launcher handles)
// or the strategy's own error.
Result<std::string> Run(const TemplateValues& values, const recipes::Recipe& recipe);

// Writes "tavrin/env.sh" in the user's configuration folder, exporting
// TAVRIN_BASE_URL and TAVRINHQ_API_KEY, after backing up the old file.
// Fails with the configuration folder's, MkdirAll's, Backup's or
// AtomicWriteFile's error.
Result<void> WriteEnvSnippet(const TemplateValues& values);

// One `export NAME=value` line of the snippet, line feed included. The value
// is double-quoted with backslash escapes (%q); a value holding "$" or "`",
// or characters that such quoting would turn into escapes a shell does not
// read back, is single-quoted instead, so sourcing the file never runs
// anything and always yields the value itself.
std::string exportLine(std::string_view name, std::string_view value);

}  // namespace tavrin::configure
