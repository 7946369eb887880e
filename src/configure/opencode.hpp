// OpenCode's global configuration: where it is, reading and writing it as
// OpenCode does, and the permanent setup and removal of the gateway's
// "tavrin" provider there.
#pragma once

#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "base/env.hpp"
#include "base/error.hpp"
#include "base/home.hpp"
#include "base/json.hpp"

namespace tavrin::configure {

// OpenCode's global configuration file: $XDG_CONFIG_HOME/opencode/opencode.json,
// else <home>/.config/opencode/opencode.json with home from $HOME, $USERPROFILE
// or `home`, the variables read from `vars`. Fails when no home folder can be
// worked out.
Result<std::filesystem::path> OpencodeConfigPath(const EnvMap& vars, const fs::HomeDirFunc& home);

// Whether anything after the first JSON value of a file is refused.
enum class TrailingData { Ignore, Refuse };

// Reads an OpenCode JSON file with numbers kept as written. A missing, empty
// or blank file, or a top-level null, is an empty document. Fails when the
// file cannot be read or is no JSON object, naming comments and trailing
// commas as the likely cause.
Result<json::Object> LoadOpencodeDocWithPolicy(const std::filesystem::path& path, TrailingData trailing);

// A document as written back: two-space indent, keys sorted, <>& unescaped,
// numbers as read, final line break.
Result<std::string> EncodeOpencodeDoc(const json::Object& doc);
// The same for a document the caller gives up, which spares a copy of it.
Result<std::string> EncodeOpencodeDoc(json::Object&& doc);
// The same with room reserved for about `sizeHint` bytes of text (the size
// of the file being replaced), so a large document is never copied.
Result<std::string> EncodeOpencodeDoc(json::Object&& doc, std::size_t sizeHint);

// A provider block indented for pasting by hand, without a final line
// break. Fails only when it cannot be encoded.
Result<std::string> ProviderBlockJSON(const json::Value& block);

// Writes the block with a line saying where to paste it, for when tavrin may
// not edit the file itself.
void PrintProviderBlock(std::ostream& out, const json::Value& block);

// Writes `block` as provider.tavrin into the OpenCode configuration at
// `path` (backup first, owner-only atomic replace) and says so on `out`,
// listing `models`. Returns 0, or 1 after printing on `warn` why nothing was
// changed.
int WriteOpencodeProvider(const std::filesystem::path& path, const json::Value& block,
                          const std::vector<std::string>& models, std::ostream& out, std::ostream& warn);

// Takes the tavrin provider, a "tavrin/" default model and OpenCode's stored
// tavrin credential (below the folder `home` returns) out again, the
// configuration found through `vars` and `home`. Returns 0, or 1 after
// printing on `warn` what failed and which files were already changed.
int RemoveOpencode(const EnvMap& vars, const fs::HomeDirFunc& home, std::ostream& out, std::ostream& warn);

}  // namespace tavrin::configure
