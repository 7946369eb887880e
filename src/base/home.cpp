#include "base/home.hpp"

#include <string_view>

#include "base/format.hpp"
#include "base/fs.hpp"

namespace tavrin::fs {

namespace stdfs = std::filesystem;

Result<stdfs::path> ExpandHome(const std::string& path, TildeRule rule, const HomeDirFunc& home) {
  const bool configuration = rule == TildeRule::kConfiguration;
  if (path.empty()) {
    if (configuration) return Fail(Error("empty path"));
    return stdfs::path();
  }
  if (path[0] != '~') return stdfs::path(path);
  // Without a home folder no tilde path can be used, whatever its form.
  auto dir = home ? home() : UserHomeDir();
  if (!dir) return Fail(Errorf("home dir: %w", dir.error()));
  if (path.size() == 1) return *dir;
  const bool slash = path[1] == '/' || (configuration && path[1] == '\\');
  if (!slash) {
    if (configuration) return Fail(Errorf("invalid home path: %q", path));
    return stdfs::path(path);
  }
  // The rest is always below the home folder: "~//x" is <home>/x, not /x
  // (operator/ would let a rooted rest replace the home folder).
  std::string_view rest = std::string_view(path).substr(2);
  while (!rest.empty() && (rest.front() == '/' || (stdfs::path::preferred_separator == '\\' && rest.front() == '\\')))
    rest.remove_prefix(1);
  stdfs::path joined = (*dir / stdfs::path(std::string(rest)).make_preferred()).lexically_normal();
  // "~/" and "~/dir/" name the folder itself, without a trailing separator.
  if (joined.has_relative_path() && !joined.has_filename()) joined = joined.parent_path();
  return joined;
}

}  // namespace tavrin::fs
