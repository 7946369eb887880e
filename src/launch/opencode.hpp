// OpenCode: the "tavrin" provider block it learns the gateway from, and the
// inline configuration that hands it to an OpenCode child.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "credentials/credentials.hpp"

namespace tavrin::launch {

// Display names of the gateway's own models, by exact ID; null when the table
// has none.
const char* ModelDisplayName(std::string_view id);

// The provider block: OpenAI-compatible, base URL OpenAIBaseURL(baseURL), key
// read by OpenCode from TAVRINHQ_API_KEY, one entry per model. A chosen model
// missing from `models` gets an entry too; when the catalog was available and
// no model matches it even in normalised form, a warning goes to `warn`
// (null: nowhere).
json::Value OpencodeProviderBlock(std::string_view baseURL, const std::vector<std::string>& models,
                                  std::string_view chosen, bool catalogAvailable, std::ostream* warn);

// The compact inline configuration handed to an OpenCode child: default model
// "tavrin/<chosen>" and the provider. Fails with "marshal opencode config: %w".
Result<std::string> OpencodeInlineConfig(std::string_view baseURL, const std::vector<std::string>& models,
                                         std::string_view chosen, bool catalogAvailable, std::ostream& warn);

// The variable that carries the inline configuration to an OpenCode child.
inline constexpr std::string_view kOpencodeConfigVariable = "OPENCODE_CONFIG_CONTENT";

// The most one environment variable ("NAME=value" and its final NUL) may
// hold for a child: Linux refuses a longer one ("Argument list too long");
// Windows counts UTF-16 units.
#ifdef _WIN32
inline constexpr std::size_t kEnvVariableLimit = 32767;
#else
inline constexpr std::size_t kEnvVariableLimit = 131072;
#endif

// OpencodeInlineConfig cut to fit kOpencodeConfigVariable within `limit`: the
// gateway's own models and the chosen one always stay; catalog models are
// dropped from the end of `models` until it fits, and then one line goes to
// `warn`: "note: offering M of the catalog's N models to OpenCode; the rest
// do not fit in its configuration variable". The catalog part of a launch
// must never stop it, so this never fails for its size.
Result<std::string> OpencodeInlineConfigWithin(std::string_view baseURL, const std::vector<std::string>& models,
                                               std::string_view chosen, bool catalogAvailable, std::ostream& warn,
                                               std::size_t limit = kEnvVariableLimit);

}  // namespace tavrin::launch
