/*
 * Looks a name up in the override map alone when there is one, otherwise in the process
 * environment.
 */
#include "base/env.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace tavrin {

std::string LookupEnv(const EnvMap* override, std::string_view name) {
  if (override) {
    auto it = override->find(name);
    if (it != override->end()) return it->second;
#ifdef _WIN32
    // Windows names variables without regard to case: %AppData% is APPDATA.
    for (const auto& [key, value] : *override) {
      if (std::ranges::equal(key, name, [](unsigned char a, unsigned char b) {
            return std::tolower(a) == std::tolower(b);
          }))
        return value;
    }
#endif
    return std::string();
  }
  // getenv needs a terminated string, which a string_view does not promise, hence the copy.
  const char* v = std::getenv(std::string(name).c_str());
  return v ? std::string(v) : std::string();
}

}  // namespace tavrin
