/*
 * Gives tests temporary folders, scoped environment changes and helpers for permission bits and
 * links. A TempDir creates its folder, resolves its path once, and works on that path until its
 * destructor removes the tree. TempHome builds on it: the folder exists first, then a ScopedEnv
 * member points the home variables into it, and on destruction the variables go back before the
 * folder is deleted. Trouble making the folder or writing a file is reported as a test failure
 * rather than thrown, so a test carries on with whatever state resulted.
 */
#include "temp_home.hpp"

#ifdef _WIN32
#include <stdlib.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include <gtest/gtest.h>

#include "base/fs.hpp"

namespace tavrin::testsupport {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
// The CRT's _putenv_s updates both getenv's copy and the process
// environment a child inherits; an empty value unsets the variable there.
void SetVar(const std::string& name, const std::string& value) { ::_putenv_s(name.c_str(), value.c_str()); }
void UnsetVar(const std::string& name) { ::_putenv_s(name.c_str(), ""); }
#else
// The final 1 makes setenv replace a value that is already there.
void SetVar(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
void UnsetVar(const std::string& name) { ::unsetenv(name.c_str()); }
#endif

// A new folder only this user may enter, named from `tmpl` ending in XXXXXX.
bool MakeTempDir(std::string& tmpl) {
#ifdef _WIN32
  std::random_device seed;
  std::uniform_int_distribution<int> digit(0, 35);
  // Drops the six X's, so tmpl must be at least that long: "tavrin-test-XXXXXX" leaves
  // "tavrin-test-", and six random characters follow.
  const std::string stem = tmpl.substr(0, tmpl.size() - 6);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string name = stem;
    for (int i = 0; i < 6; ++i) name += "0123456789abcdefghijklmnopqrstuvwxyz"[digit(seed)];
    std::error_code ec;
    // A false result without an error means the folder already exists, so the loop draws another
    // name; only a real error ends it early.
    if (fs::create_directory(name, ec)) {
      tmpl = name;
      return true;
    }
    if (ec) return false;
  }
  // The TempDir constructor reports failures through errno, so running out of attempts has to set
  // it.
  errno = EEXIST;
  return false;
#else
  // mkdtemp replaces the X's inside the string itself, so the caller finds the final name in tmpl.
  return ::mkdtemp(tmpl.data()) != nullptr;
#endif
}

}  // namespace

unsigned ModeOf(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec) {
    ADD_FAILURE() << "stat " << path << ": " << ec.message();
    return 0;
  }
  return static_cast<unsigned>(st.permissions()) & 07777;
}

// Finds out by making a link, whose target need not exist, in a throwaway folder. The static keeps
// the answer, so the attempt runs once per process.
bool CanSymlink() {
  static const bool can = [] {
    TempDir dir;
    std::error_code ec;
    fs::create_symlink(dir / "target", dir / "link", ec);
    return !ec;
  }();
  return can;
}

void SetMode(const fs::path& path, unsigned mode) {
  std::error_code ec;
  fs::permissions(path, static_cast<fs::perms>(mode), fs::perm_options::replace, ec);
  if (ec) ADD_FAILURE() << "chmod " << path << ": " << ec.message();
}

ScopedEnv::~ScopedEnv() {
  // Newest first, so a name set twice ends with its original value.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    // A saved empty string is set again and only nullopt unsets, so a variable that was empty does
    // not come back as missing.
    if (it->second)
      SetVar(it->first, *it->second);
    else
      UnsetVar(it->first);
  }
}

void ScopedEnv::Set(std::string_view name, std::optional<std::string> value) {
  std::string n(name);
  const char* old = std::getenv(n.c_str());
  // The old value is copied before the change, because setting a variable may invalidate the
  // pointer getenv returned. With HOME=/a, setting /b and then /c saves /a and /b; the destructor
  // puts back /b, then /a.
  saved_.emplace_back(n, old ? std::optional<std::string>(old) : std::nullopt);
  if (value)
    SetVar(n, *value);
  else
    UnsetVar(n);
}

// On failure path_ stays empty, which tells the destructor that there is nothing to remove.
TempDir::TempDir() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string tmpl = (base / "tavrin-test-XXXXXX").string();
  if (!MakeTempDir(tmpl)) {
    ADD_FAILURE() << "mkdtemp " << tmpl << ": " << std::strerror(errno);
    return;
  }
  // Resolve symbolic links (macOS /tmp) so paths compare equal to what the
  // code under test computes.
  path_ = fs::weakly_canonical(tmpl, ec);
  if (ec) path_ = tmpl;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // A test may have left read-only folders behind; make them removable.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory follows links, so the second test keeps a link from changing a folder outside
    // the tree. The bits are added before the iterator advances, which is when it opens this
    // folder to descend.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

fs::path TempDir::WriteFile(const fs::path& rel, std::string_view data, unsigned mode) const {
  fs::path full = rel.is_absolute() ? rel : path_ / rel;
  std::error_code ec;
  fs::create_directories(full.parent_path(), ec);
  // Removing the old file first lets a read-only one be replaced, and a link is itself replaced
  // instead of its target being written.
  fs::remove(full, ec);
  {
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Closing flushes the buffer, so the check below also catches a write that fails only at that
    // point.
    out.close();
    if (!out) {
      ADD_FAILURE() << "write " << full << ": " << std::strerror(errno);
      return full;
    }
  }
  // Exactly these bits, whatever the umask (Windows keeps only read-only).
  fs::permissions(full, static_cast<fs::perms>(mode), fs::perm_options::replace, ec);
  if (ec) ADD_FAILURE() << "chmod " << full << ": " << ec.message();
  return full;
}

std::optional<std::string> TempDir::ReadFile(const fs::path& rel) const {
  auto data = tavrin::fs::ReadFile(rel.is_absolute() ? rel : path_ / rel);
  if (!data) return std::nullopt;
  return std::move(*data);
}

// The base class has already made the folder when this body runs, so path() can be used in the
// variables.
TempHome::TempHome() {
  std::error_code ec;
  fs::create_directories(configDir(), ec);
  fs::permissions(configDir(), fs::perms::owner_all, fs::perm_options::replace, ec);
  env_.Set("HOME", path().string());
  env_.Set("USERPROFILE", path().string());
  env_.Set("XDG_CONFIG_HOME", configDir().string());
  env_.Set("APPDATA", configDir().string());
  // A developer's own credentials or gateway must not leak into a test.
  for (const char* name : {"TAVRINHQ_API_KEY", "TAVRIN_BASE_URL", "TAVRIN_CONSOLE_URL", "TAVRIN_DOCS_URL"})
    env_.Set(name, std::nullopt);
}

fs::path TempHome::configDir() const { return path() / ".config"; }
fs::path TempHome::tavrinDir() const { return configDir() / "tavrin"; }
fs::path TempHome::credentialsPath() const { return tavrinDir() / "credentials.json"; }

EnvMap TempHome::env() const {
  return EnvMap{{"HOME", path().string()},
                {"USERPROFILE", path().string()},
                {"XDG_CONFIG_HOME", configDir().string()},
                {"APPDATA", configDir().string()}};
}

fs::path TempHome::WriteCredentials(std::string_view json) const {
  std::error_code ec;
  fs::create_directories(tavrinDir(), ec);
  fs::permissions(tavrinDir(), fs::perms::owner_all, fs::perm_options::replace, ec);
  // The path is absolute, so WriteFile uses it as it is; the folder already exists with its mode
  // set.
  return WriteFile(credentialsPath(), json, 0600);
}

std::optional<std::string> TempHome::ReadCredentials() const { return ReadFile(credentialsPath()); }

}  // namespace tavrin::testsupport
