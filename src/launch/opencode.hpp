// OpenCode: the location of its global configuration, and the permanent
// setup and removal of the "tavrin" provider in it.
#pragma once

#include <filesystem>

#include "base/error.hpp"
#include "configure/backup.hpp"

namespace tavrin::launch {

// OpenCode's global configuration file: $XDG_CONFIG_HOME/opencode/opencode.json,
// else <home>/.config/opencode/opencode.json with home from $HOME, $USERPROFILE
// or `home`. Fails with "home dir: %w" or "home dir: empty".
Result<std::filesystem::path> OpencodeConfigPathWith(const configure::HomeDirFunc& home);

// `OpencodeConfigPathWith` with the platform's home-folder lookup.
Result<std::filesystem::path> OpencodeConfigPathE();

}  // namespace tavrin::launch
