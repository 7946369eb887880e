// OpenCode: the "tavrin" provider block it learns the gateway from, the
// location of its global configuration, and the permanent setup and removal
// of the provider there.
#pragma once

#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"
#include "base/error.hpp"
#include "base/home.hpp"
#include "base/json.hpp"
#include "configure/backup.hpp"
#include "credentials/credentials.hpp"
#include "launch/options.hpp"

namespace tavrin::launch {

// OpenCode's global configuration file: $XDG_CONFIG_HOME/opencode/opencode.json,
// else <home>/.config/opencode/opencode.json with home from $HOME, $USERPROFILE
// or `home`, the variables read from `vars`. Fails when no home folder can be
// worked out.
Result<std::filesystem::path> OpencodeConfigPath(const EnvMap& vars, const fs::HomeDirFunc& home);

// `OpencodeConfigPath` with the process's variables and the platform's
// home-folder lookup.
Result<std::filesystem::path> OpencodeConfigPathE();

// Display names of the gateway's own models, by exact ID; null when the table
// has none.
const char* modelDisplayName(std::string_view id);

// The provider block: OpenAI-compatible, base URL OpenAIBaseURL(baseURL), key
// read by OpenCode from TAVRINHQ_API_KEY, one entry per model. A chosen model
// missing from `models` gets an entry too; when the catalog was available and
// no model matches it even in normalised form, a warning goes to `warn`
// (null: nowhere).
json::Value opencodeProviderBlock(std::string_view baseURL, const std::vector<std::string>& models,
                                  std::string_view chosen, bool catalogAvailable, std::ostream* warn);

// The compact inline configuration handed to an OpenCode child: default model
// "tavrin/<chosen>" and the provider. Fails with "marshal opencode config: %w".
Result<std::string> opencodeInlineConfig(std::string_view baseURL, const std::vector<std::string>& models,
                                         std::string_view chosen, bool catalogAvailable, std::ostream& warn);

// The variable that carries the inline configuration to an OpenCode child.
inline constexpr std::string_view OpencodeConfigVariable = "OPENCODE_CONFIG_CONTENT";

// The most one environment variable ("NAME=value" and its final NUL) may
// hold for a child: Linux refuses a longer one ("Argument list too long");
// Windows counts UTF-16 units.
#ifdef _WIN32
inline constexpr std::size_t EnvVariableLimit = 32767;
#else
inline constexpr std::size_t EnvVariableLimit = 131072;
#endif

// opencodeInlineConfig cut to fit OpencodeConfigVariable within `limit`: the
// gateway's own models and the chosen one always stay; catalog models are
// dropped from the end of `models` until it fits, and then one line goes to
// `warn`: "note: offering M of the catalog's N models to OpenCode; the rest
// do not fit in its configuration variable". The catalog part of a launch
// must never stop it, so this never fails for its size.
Result<std::string> opencodeInlineConfigWithin(std::string_view baseURL, const std::vector<std::string>& models,
                                               std::string_view chosen, bool catalogAvailable, std::ostream& warn,
                                               std::size_t limit = EnvVariableLimit);

// The provider block alone, indented for pasting by hand, without a final
// line break. Fails only when it cannot be encoded.
Result<std::string> opencodeProviderBlockJSON(std::string_view baseURL, const std::vector<std::string>& models);

// Writes the block with a line saying where to paste it, for when tavrin may
// not edit the file itself.
void printProviderBlock(std::ostream& out, std::string_view baseURL, const std::vector<std::string>& models);

// Whether anything after the first JSON value of a file is refused.
enum class TrailingData { Ignore, Refuse };

// Reads an OpenCode JSON file with numbers kept as written. A missing, empty
// or blank file, or a top-level null, is an empty document. Fails with
// "read %s: %w", or "parse %s: ..." naming comments and trailing commas as the
// likely cause.
Result<json::Object> loadOpencodeDocWithPolicy(const std::filesystem::path& path, TrailingData trailing);

// loadOpencodeDocWithPolicy ignoring trailing data.
Result<json::Object> loadOpencodeDoc(const std::filesystem::path& path);

// A document as written back: two-space indent, keys sorted, <>& unescaped,
// numbers as read, final line break.
Result<std::string> encodeOpencodeDoc(const json::Object& doc);
// The same for a document the caller gives up, which spares a copy of it.
Result<std::string> encodeOpencodeDoc(json::Object&& doc);
// The same with room reserved for about `sizeHint` bytes of text (the size
// of the file being replaced), so a large document is never copied.
Result<std::string> encodeOpencodeDoc(json::Object&& doc, std::size_t sizeHint);

// Writes provider.tavrin into the OpenCode configuration (backup first,
// owner-only atomic replace). Returns 0, or 1 after printing why nothing was
// changed.
int opencodeSetup(const credentials::Creds& creds, const Options& opts);

// Takes the tavrin provider, a "tavrin/" default model and OpenCode's stored
// tavrin credential out again. Returns 0, or 1 after printing what failed
// and which files were already changed.
int opencodeRemove(const Options& opts);

}  // namespace tavrin::launch
