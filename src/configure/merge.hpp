// The merge engine: placeholders filled from template values, patches
// deep-merged into the JSON object already in a file, the file backed up and
// replaced whole with owner-only access.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/home.hpp"
#include "base/json.hpp"
#include "base/json_document.hpp"
#include "recipes/recipes.hpp"

namespace tavrin::configure {

// Placeholder name -> text: "baseUrl", "apiKey" and "model" for `configure`.
using TemplateValues = std::map<std::string, std::string, std::less<>>;

// A new object: every member of `dst` (absent: empty) with `src` merged in.
// Objects present on both sides merge member by member, except under the key
// "tavrin", whose object is replaced whole at any depth; everything else
// (arrays, nulls, scalars) from `src` replaces what was there.
json::Object DeepMerge(const json::Object* dst, const json::Object& src);
// The same merge into a `dst` the caller gives up, without copying it first:
// configuration files run to megabytes.
json::Object DeepMerge(json::Object&& dst, const json::Object& src);

// The changes DeepMerge would make to `dst` (an object of a document) to
// merge `src` into it, for writing the result without building it.
json::Edit MergeEdit(json::Document::Node dst, const json::Object& src);

// A copy of `v` with "{{key}}" in every string value replaced by the value
// of `key`. Unknown placeholders, object keys and non-strings stay as they
// are. The text is scanned once, so a replacement is never itself expanded.
json::Value ApplyTemplates(const json::Value& v, const TemplateValues& values);

// The object in the file at `path`, numbers read as doubles: empty for a
// missing or blank file or the literal null. Fails, naming the file, when it
// cannot be read or does not hold exactly one object.
Result<json::Object> LoadJSONMap(const std::filesystem::path& path);

// The text the merge engine writes: two-space indent, keys in byte order,
// numbers in their shortest ECMAScript form, <, > and & escaped, and a
// final line feed. Fails when a number is not finite or the text would be
// longer than fs::MaxSettingsFileBytes (json::ErrTextTooLarge).
Result<std::string> MarshalMerged(const json::Object& obj);
// The same for an object the caller gives up, which spares a copy of it.
Result<std::string> MarshalMerged(json::Object&& obj);
// The same with room reserved for about `sizeHint` bytes of text (the size
// of the file being replaced).
Result<std::string> MarshalMergedSized(json::Object&& obj, std::size_t sizeHint);

// Merges the templated `patch` (absent: empty) into the file at `path` ("~"
// expanded to the folder `home` returns) and rewrites it, after a backup
// when `backup` is set. Fails on an empty or unexpandable path, a file that
// cannot be loaded, a patch that is no object, an unknown merge mode, a new
// text that cannot be made or is too large to read back, or a failed backup
// or write; the file is untouched on every failure.
Result<void> MergeJSONAt(const std::string& path, std::string_view mergeMode, const json::Object* patch, bool backup,
                         const TemplateValues& values, const fs::HomeDirFunc& home);

// The "merge_json" strategy: the main file, then the companion auth file
// when there is one (a failure there names the auth file; the main file
// stays written).
Result<void> ConfigureMergeJSON(const TemplateValues& values, const recipes::ConfigureSpec& spec,
                                const fs::HomeDirFunc& home);

}  // namespace tavrin::configure
