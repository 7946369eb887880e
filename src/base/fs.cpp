#include "base/fs.hpp"

#include "base/format.hpp"
#include "base/text.hpp"

namespace tavrin::fs {

const Error ErrNotFound("executable file not found in $PATH");
const Error ErrDot("cannot run executable found relative to current directory");

std::string DisplayPath(const std::filesystem::path& path) { return text::SanitizeText(path.string()); }

Result<std::filesystem::path> UserConfigDir(const EnvMap* env) {
#if defined(_WIN32)
  std::string dir = LookupEnv(env, "AppData");
  if (dir.empty()) return Fail(Error("%AppData% is not defined"));
  return std::filesystem::path(dir);
#elif defined(__APPLE__)
  std::string home = LookupEnv(env, "HOME");
  if (home.empty()) return Fail(Error("$HOME is not defined"));
  return std::filesystem::path(home) / "Library" / "Application Support";
#else
  // A relative XDG_CONFIG_HOME is invalid by the XDG rules and is ignored.
  std::string xdg = LookupEnv(env, "XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg.front() == '/') return std::filesystem::path(xdg);
  std::string home = LookupEnv(env, "HOME");
  if (home.empty()) return Fail(Error("neither $XDG_CONFIG_HOME nor $HOME are defined"));
  return std::filesystem::path(home) / ".config";
#endif
}

Result<std::filesystem::path> UserHomeDir(const EnvMap* env) {
#if defined(_WIN32)
  std::string home = LookupEnv(env, "USERPROFILE");
  if (home.empty()) return Fail(Error("%userprofile% is not defined"));
#else
  std::string home = LookupEnv(env, "HOME");
  if (home.empty()) return Fail(Error("$HOME is not defined"));
#endif
  return std::filesystem::path(home);
}

}  // namespace tavrin::fs
