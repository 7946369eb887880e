// The agents this program knows how to set up: a catalog of recipes compiled
// into the executable, parsed once per process and shared read-only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace tavrin::recipes {

// What the program may do for an agent.
struct Capabilities {
  bool Configure = false;  // `configure` may write the agent's settings
  bool Launch = false;     // carried; no command reads it
};

// Why an agent cannot be configured.
struct Stub {
  std::string Reason;
};

// Values for setting an agent up by hand; carried, no command reads them.
struct Manual {
  std::string BaseURL;            // "baseUrl"
  std::string APIKeyPlaceholder;  // "apiKeyPlaceholder"
  std::string AuthHeader;         // "authHeader", may be empty
};

// One detection rule: a program on PATH and/or a path ("~" = home) that
// exists. When both are set, the path is tried first.
struct DetectSpec {
  std::vector<std::string> Which;  // "which"
  std::string PathExists;          // "pathExists"
};

// A second file merged beside the main one by the "merge_json" strategy.
struct AuthCompanion {
  std::string Path;
  std::string Merge;
  std::optional<json::Object> Patch;
};

// How `configure` writes an agent's settings.
struct ConfigureSpec {
  // "merge_json", "pi_models_auth", "write_env_snippet", "opencode_setup"
  // or "print_only".
  std::string Strategy;
  std::string Path;   // target of "merge_json"
  bool Backup = false;
  std::string Merge;  // "" or "deep"
  // Merged into the target ("merge_json") or the models file
  // ("pi_models_auth"); string values may hold {{placeholders}}.
  std::optional<json::Object> Patch;
  // From "auth" when it is an object with a non-empty "path".
  std::optional<AuthCompanion> Auth;
  // Otherwise the "auth" value's JSON text exactly as written.
  std::string AuthPatch;
  std::string ModelsPath;    // "modelsPath"
  std::string AuthPath;      // "authPath"
  std::string SettingsPath;  // "settingsPath"
  std::string Settings;      // "settings", JSON text as written
};

// Decodes one configure block, with the rule for "auth" above. Raw texts are
// kept byte for byte when `block` was parsed with ParseOptions::keepRaw.
// Fails with a message naming the key whose value has the wrong JSON type.
Result<ConfigureSpec> UnmarshalJSON(const json::Value& block);

// One catalog entry. Copies share the configure block, which nobody may
// modify.
struct Recipe {
  std::string ID;           // "id": the name `configure` and `docs` accept, case-sensitive
  std::string DisplayName;  // "displayName"
  std::vector<std::string> Protocols;  // "openai" and/or "anthropic"
  recipes::Capabilities Capabilities;  // "capabilities"
  std::shared_ptr<const ConfigureSpec> Configure;  // "configure"; null when absent
  std::string DocsSlug;                // "docsSlug": page below /docs/agents/
  std::vector<std::string> Steps;      // "steps"; carried
  recipes::Manual Manual;              // "manual"; carried
  std::vector<DetectSpec> Detect;      // "detect"; empty: never detected
  std::optional<recipes::Stub> Stub;   // "stub"

  // True when the configure block's strategy is "print_only".
  bool printOnly() const;
};

// The catalog document compiled into the program.
std::string_view EmbeddedCatalog();

// The recipes of `document` (the embedded catalog when absent), parsed
// under the process-wide catalog lock and cached: the same bytes are parsed
// only once. Fails when the document does not decode as a catalog; a
// failure is not cached.
Result<std::vector<Recipe>> CatalogFor(std::optional<std::string_view> document = std::nullopt);

// How many times CatalogFor has actually parsed a document (for tests of
// the cache).
int CatalogParseCount();

// The usable recipes of the embedded catalog, in catalog order: every recipe
// but the "print_only" ones. Fails with CatalogFor's error.
Result<std::vector<Recipe>> Load();

// Load for another catalog document (tests).
Result<std::vector<Recipe>> LoadFrom(std::optional<std::string_view> document);

// The recipe whose ID equals `id` byte for byte. Fails with Load's error or
// when no recipe has that ID.
Result<Recipe> ByID(std::string_view id);

}  // namespace tavrin::recipes
