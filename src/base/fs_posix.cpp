// The POSIX side of base/fs: system calls, so that errors carry errno.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>

#include "base/format.hpp"
#include "base/fs.hpp"

namespace tavrin::fs {
namespace {

FileInfo InfoOf(const struct stat& st) {
  FileInfo fi;
  fi.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  fi.isRegular = S_ISREG(st.st_mode);
  fi.isDir = S_ISDIR(st.st_mode);
  fi.isSymlink = S_ISLNK(st.st_mode);
  fi.size = static_cast<std::uintmax_t>(st.st_size);
  return fi;
}

// A regular file with at least one execute bit; anything else is refused
// with the reason a direct invocation would report.
Result<void> CheckExecutable(const std::filesystem::path& p) {
  auto fi = Stat(p);
  if (!fi) return Fail(fi.error());
  if (!fi->isRegular || (fi->mode & 0111) == 0)
    return Fail(Error::FromCode("", std::make_error_code(std::errc::permission_denied)));
  return {};
}

}  // namespace

Result<FileInfo> Stat(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(Error::FromErrno(Format("stat %s", path.string())));
  return InfoOf(st);
}

Result<FileInfo> Lstat(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Fail(Error::FromErrno(Format("lstat %s", path.string())));
  return InfoOf(st);
}

Result<std::string> ReadFile(const std::filesystem::path& path, std::size_t maxBytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(Error::FromErrno(Format("open %s", path.string())));
  std::string data;
  char buf[16384];
  while (data.size() < maxBytes) {
    std::size_t want = std::min(sizeof buf, maxBytes - data.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error err = Error::FromErrno(Format("read %s", path.string()));
      ::close(fd);
      return Fail(err);
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

struct ReadOnlyFile::Handle {
  int fd = -1;
};

void ReadOnlyFile::HandleCloser::operator()(Handle* h) const {
  if (h->fd >= 0) ::close(h->fd);
  delete h;
}

Result<FileInfo> ReadOnlyFile::Stat() const {
  struct stat st {};
  if (h_ == nullptr || ::fstat(h_->fd, &st) != 0) return Fail(Error::FromErrno(Format("stat %s", path_.string())));
  return InfoOf(st);
}

Result<std::string> ReadOnlyFile::ReadAtMost(std::size_t max) const {
  if (h_ == nullptr)
    return Fail(Error::FromCode(Format("read %s", path_.string()),
                                std::make_error_code(std::errc::bad_file_descriptor)));
  std::string data;
  // Sized up front, so a large file is not copied at every growth.
  if (struct stat st {}; ::fstat(h_->fd, &st) == 0 && st.st_size > 0)
    data.reserve(std::min(max, static_cast<std::size_t>(st.st_size) + 1));
  char buf[65536];
  while (data.size() < max) {
    std::size_t want = std::min(sizeof buf, max - data.size());
    ssize_t got = ::read(h_->fd, buf, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail(Error::FromErrno(Format("read %s", path_.string())));
    if (got == 0) break;
    data.append(buf, static_cast<std::size_t>(got));
  }
  return data;
}

Result<ReadOnlyFile> OpenReadOnly(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer
  // that never comes. It is dropped again once the file is known to be a
  // regular one, so reads behave as usual.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Fail(Error::FromErrno(Format("open %s", path.string())));
  ReadOnlyFile f;
  f.path_ = path;
  f.h_.reset(new ReadOnlyFile::Handle{fd});
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(Error::FromErrno(Format("stat %s", path.string())));
  if (!S_ISREG(st.st_mode)) return Fail(detail::NotRegular(path, S_ISDIR(st.st_mode)));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return Fail(Error::FromErrno(Format("open %s", path.string())));
  return f;
}

Result<void> MkdirAll(const std::filesystem::path& path, std::uint32_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(Error::FromCode(Format("mkdir %s", path.string()),
                                std::make_error_code(std::errc::not_a_directory)));
  }
  std::filesystem::path parent = path.parent_path();
  if (!parent.empty() && parent != path) {
    if (auto r = MkdirAll(parent, mode); !r) return r;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    int saved = errno;
    // Someone else may have made it meanwhile, or the path ends in "/".
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(Error::FromErrno(Format("mkdir %s", path.string()), saved));
  }
  return {};
}

Result<void> Remove(const std::filesystem::path& path) {
  if (std::remove(path.c_str()) != 0) return Fail(Error::FromErrno(Format("remove %s", path.string())));
  return {};
}

Result<std::filesystem::path> LookPath(std::string_view name, std::optional<std::string_view> pathList) {
  if (name.empty()) return Fail(Errorf("exec: %q: %w", name, ErrNotFound));
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path p{std::string(name)};
    if (auto ok = CheckExecutable(p); !ok) return Fail(Errorf("exec: %q: %w", name, ok.error()));
    return p;
  }
  std::string list;
  if (pathList) {
    list = std::string(*pathList);
  } else if (const char* v = std::getenv("PATH")) {
    list = v;
  }
  // No PATH at all searches nowhere (not even the current folder).
  if (list.empty()) return Fail(Errorf("exec: %q: %w", name, ErrNotFound));
  bool relativeMatch = false;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    start = end + 1;
    // An empty entry means the current folder.
    if (dir.empty()) dir = ".";
    std::filesystem::path p = std::filesystem::path(dir) / std::string(name);
    if (!CheckExecutable(p)) continue;
    if (p.is_relative()) {
      // A relative entry resolves against whatever folder we happen to run
      // in; keep looking for a match in a fixed place.
      relativeMatch = true;
      continue;
    }
    return p;
  }
  return Fail(Errorf("exec: %q: %w", name, relativeMatch ? ErrDot : ErrNotFound));
}

Result<std::filesystem::path> LookPath(std::string_view name, const EnvMap& env) {
  const std::string list = LookupEnv(&env, "PATH");
  return LookPath(name, std::string_view(list));
}

}  // namespace tavrin::fs
