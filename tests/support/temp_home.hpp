// Temporary folders and environment changes that undo themselves, so no test
// touches the real home folder or leaks settings into the next test.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/env.hpp"

namespace tavrin::testsupport {

// Whether files carry POSIX permission bits. Windows keeps only a read-only
// flag (access is its ACLs' business), so tests compare modes only here.
#ifdef _WIN32
inline constexpr bool kModeBits = false;
#else
inline constexpr bool kModeBits = true;
#endif

// Whether this process may create symbolic links: Windows grants it only
// with a privilege or developer mode, and Wine not at all.
bool CanSymlink();

// Whether paths are limited to POSIX's PATH_MAX (4096 bytes), which the tests
// of over-long paths rely on; Windows has limits of its own.
#ifdef _WIN32
inline constexpr bool kPathMax4096 = false;
#else
inline constexpr bool kPathMax4096 = true;
#endif

// What separates the folders of PATH.
#ifdef _WIN32
inline constexpr char kPathListSeparator = ';';
#else
inline constexpr char kPathListSeparator = ':';
#endif

// The permission bits of `path` (links followed), 07777 at most; a failure
// to read them fails the test and gives 0.
unsigned ModeOf(const std::filesystem::path& path);

// Sets exactly `mode` on `path` (Windows: only whether it is read-only).
void SetMode(const std::filesystem::path& path, unsigned mode);

// Sets (or, with nullopt, unsets) environment variables of this process for
// its lifetime and puts the old values back afterwards.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(std::string_view name, std::optional<std::string> value) { Set(name, std::move(value)); }
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Changes one more variable; the first saved value of a name wins on
  // restore.
  void Set(std::string_view name, std::optional<std::string> value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A fresh, empty folder under the system's temporary folder, removed with
// everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / rel.
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

  // Writes `data` to path()/rel (creating folders, mode 0700), replacing any
  // file there, with permission bits `mode`. Returns the full path.
  std::filesystem::path WriteFile(const std::filesystem::path& rel, std::string_view data,
                                  unsigned mode = 0600) const;
  // The whole content of path()/rel (or of an absolute path), or nullopt
  // when it cannot be read.
  std::optional<std::string> ReadFile(const std::filesystem::path& rel) const;

 private:
  std::filesystem::path path_;
};

// A temporary home folder for code that reads the process environment (the
// program as `main` runs it, child processes): while alive, HOME and
// USERPROFILE name it, and XDG_CONFIG_HOME and APPDATA name its ".config"
// folder (created, mode 0700), so what finds the user's files lands here.
// TAVRINHQ_API_KEY, TAVRIN_BASE_URL, TAVRIN_CONSOLE_URL and TAVRIN_DOCS_URL
// are unset. Everything is restored on destruction.
class TempHome : public TempDir {
 public:
  TempHome();

  // <home>/.config
  std::filesystem::path configDir() const;
  // <home>/.config/tavrin
  std::filesystem::path tavrinDir() const;
  // <home>/.config/tavrin/credentials.json (not created)
  std::filesystem::path credentialsPath() const;
  // HOME, USERPROFILE, XDG_CONFIG_HOME and APPDATA as an override map, for
  // code that takes one instead of reading the process environment.
  EnvMap env() const;

  // Writes the credentials file (mode 0600 in a 0700 folder); returns its path.
  std::filesystem::path WriteCredentials(std::string_view json) const;
  // The credentials file's content, or nullopt when there is none.
  std::optional<std::string> ReadCredentials() const;

 private:
  ScopedEnv env_;
};

}  // namespace tavrin::testsupport
