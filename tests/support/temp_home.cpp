#include "temp_home.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <gtest/gtest.h>

namespace tavrin::testsupport {

namespace fs = std::filesystem;

ScopedEnv::~ScopedEnv() {
  // Newest first, so a name set twice ends with its original value.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second)
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    else
      ::unsetenv(it->first.c_str());
  }
}

void ScopedEnv::Set(std::string_view name, std::optional<std::string> value) {
  std::string n(name);
  const char* old = std::getenv(n.c_str());
  saved_.emplace_back(n, old ? std::optional<std::string>(old) : std::nullopt);
  if (value)
    ::setenv(n.c_str(), value->c_str(), 1);
  else
    ::unsetenv(n.c_str());
}

TempDir::TempDir() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string tmpl = (base / "tavrin-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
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
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(path_.c_str(), 0700);
  fs::remove_all(path_, ec);
}

fs::path TempDir::WriteFile(const fs::path& rel, std::string_view data, unsigned mode) const {
  fs::path full = rel.is_absolute() ? rel : path_ / rel;
  std::error_code ec;
  fs::create_directories(full.parent_path(), ec);
  ::unlink(full.c_str());
  int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    ADD_FAILURE() << "open " << full << ": " << std::strerror(errno);
    return full;
  }
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "write " << full << ": " << std::strerror(errno);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::fchmod(fd, mode);  // the umask must not narrow what the test asked for
  ::close(fd);
  return full;
}

std::optional<std::string> TempDir::ReadFile(const fs::path& rel) const {
  fs::path full = rel.is_absolute() ? rel : path_ / rel;
  std::ifstream in(full, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TempHome::TempHome() {
  std::error_code ec;
  fs::create_directories(configDir(), ec);
  ::chmod(configDir().c_str(), 0700);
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
  ::chmod(tavrinDir().c_str(), 0700);
  return WriteFile(credentialsPath(), json, 0600);
}

std::optional<std::string> TempHome::ReadCredentials() const { return ReadFile(credentialsPath()); }

}  // namespace tavrin::testsupport
