// Environment lookups that tests (and the launch options) can redirect to a
// map: with a map, a missing key reads as empty and the process environment
// is not consulted.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

using EnvMap = std::map<std::string, std::string, std::less<>>;

// The value of `name` from `override` when given, else from the process
// environment; "" when unset. An empty value counts as unset everywhere.
std::string LookupEnv(const EnvMap* override, std::string_view name);
inline std::string LookupEnv(const std::optional<EnvMap>& override, std::string_view name) {
  return LookupEnv(override ? &*override : nullptr, name);
}

}  // namespace tavrin
