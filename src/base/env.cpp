#include "base/env.hpp"

#include <cstdlib>

namespace tavrin {

std::string LookupEnv(const EnvMap* override, std::string_view name) {
  if (override) {
    auto it = override->find(name);
    return it == override->end() ? std::string() : it->second;
  }
  const char* v = std::getenv(std::string(name).c_str());
  return v ? std::string(v) : std::string();
}

}  // namespace tavrin
