// Pi's three configuration files (models, auth, settings): writing the
// gateway's provider, key and defaults, and taking exactly those out again.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/home.hpp"
#include "base/json.hpp"
#include "configure/merge.hpp"
#include "recipes/recipes.hpp"

namespace tavrin::configure {

// Merges the recipe's provider into the models file, its key into the auth
// file and its defaults into the settings file, in that order ("~" is the
// folder `home` returns). Fails when the recipe lacks one of the three
// paths (nothing written) or when a file or a patch fails, naming which;
// files written before a failure stay.
Result<void> ConfigurePi(const TemplateValues& values, const recipes::ConfigureSpec& spec,
                         const fs::HomeDirFunc& home);

// JSON text as an object: empty text and null give an empty object. Fails
// with the parser's error, also for a value that is not an object.
Result<json::Object> RawToMap(std::string_view raw);

// What RemovePi changed: the rewritten files (expanded paths), and the
// failure that stopped it, if any. On failure `changed` holds the files
// already rewritten; on success the files in the order models, auth,
// settings, and an empty list when there was nothing to remove.
struct RemoveResult {
  std::vector<std::filesystem::path> changed;
  std::optional<Error> error;
};

// Deletes the gateway's provider, auth entry and default settings from the
// three files ("~" is the folder `home` returns). All three are read and
// checked before anything is written; the rewritten files keep every other
// member, number and string as it was, and each is backed up first. Fails on
// an empty or unexpandable path, a file that cannot be loaded, a providers
// section that is no object, or a failed backup or write.
RemoveResult RemovePi(const recipes::ConfigureSpec& spec, const fs::HomeDirFunc& home);

// The object in the file at `path` with numbers kept as written: empty for a
// missing or blank file or null. Fails, naming the file, when it cannot be
// read, does not parse or holds more than one value.
Result<json::Object> LoadRemoveJSONMap(const std::filesystem::path& path);

// The text the removal writes: as MarshalMerged, but numbers exactly as
// read and <, > and & left unescaped.
Result<std::string> MarshalRemoved(const json::Object& obj);

}  // namespace tavrin::configure
