// POSIX steps of AtomicWriteFile: the mode alone makes a file owner-only,
// and rename within one folder is the atomic replace.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "base/format.hpp"
#include "fsutil/tempfile.hpp"

namespace tavrin::fsutil {
namespace {

// Must be called straight after the failing call, before anything else can change errno.
std::error_code LastError() { return std::error_code(errno, std::generic_category()); }

}  // namespace

Result<void> RestrictOwnerOnly(const std::filesystem::path&) { return {}; }

Result<void> AtomicReplaceFile(const std::filesystem::path& tmp, const std::filesystem::path& target) {
  if (::rename(tmp.c_str(), target.c_str()) != 0) return Fail(Error::FromErrno(""));
  return {};
}

namespace detail {

// Tries random names until one is free. Only a name that is already taken leads to another try;
// other errors, such as a missing folder, end the search at once.
Result<TempFile> CreateTemp(const std::filesystem::path& dir) {
  std::random_device seed;
  std::mt19937_64 rng((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
  std::uniform_int_distribution<std::uint32_t> digits;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::filesystem::path p = dir / Format(".tavrin-%d", digits(rng));
    // O_EXCL makes open fail on an existing name, even a symbolic link, so a file someone else put
    // there is never reused. Mode 0600 keeps group and others out before SetMode runs.
    int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // Held until the file is closed: marks it as a live writer's, so
      // RemoveStaleTemps of another process leaves it alone.
      (void)::flock(fd, LOCK_EX | LOCK_NB);
      return TempFile{p, fd};
    }
    if (errno != EEXIST)
      return Fail(Error::FromErrno(Format("open %s", (dir / ".tavrin-*").string())));
  }
  return Fail(Error::FromCode(Format("open %s", (dir / ".tavrin-*").string()),
                              std::make_error_code(std::errc::file_exists)));
}

namespace {
// Accepts just the names CreateTemp can produce, the prefix and then digits, since a match may be
// deleted: ".tavrin-42" passes, ".tavrin-" and ".tavrin-4a" do not.
bool IsTempName(std::string_view name) {
  constexpr std::string_view kPrefix = ".tavrin-";
  if (!name.starts_with(kPrefix) || name.size() == kPrefix.size()) return false;
  for (char c : name.substr(kPrefix.size()))
    if (c < '0' || c > '9') return false;
  return true;
}
}  // namespace

void RemoveStaleTemps(const std::filesystem::path& dir) {
  // AtomicWriteFile closes its file, and so gives up the lock, shortly before the rename. In that
  // gap the age test is what keeps a freshly written file from being taken for a leftover.
  constexpr time_t kQuietSeconds = 60;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  const time_t now = ::time(nullptr);
  while (const dirent* e = ::readdir(d)) {
    if (!IsTempName(e->d_name)) continue;
    // O_NOFOLLOW refuses symbolic links, and O_NONBLOCK keeps a FIFO with a matching name from
    // blocking the open.
    const int fd = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    struct stat named {};
    // The lock is taken before the checks so that the name cannot move to
    // a live writer's file between them and the removal.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid() && now - st.st_mtime >= kQuietSeconds &&
        ::fstatat(::dirfd(d), e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == st.st_ino &&
        named.st_dev == st.st_dev) {
      (void)::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::close(fd);
  }
  ::closedir(d);
}

// fchmod sets the bits exactly, whereas the mode given to open is narrowed by the umask. The
// descriptor is already open for writing, so a mode without write permission does not stop
// WriteAll.
Result<void> SetMode(TempFile& f, Mode mode) {
  if (::fchmod(static_cast<int>(f.handle), static_cast<mode_t>(mode)) != 0)
    return Fail(Error::FromErrno(""));
  return {};
}

// One write may take only part of the data, so the loop drops what was accepted and goes on; a
// call interrupted by a signal is repeated.
Result<void> WriteAll(TempFile& f, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(static_cast<int>(f.handle), data.data(), std::min<std::size_t>(data.size(), SSIZE_MAX));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::FromErrno(""));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Runs before the rename, so that the new name does not reach the disk ahead of the content it
// stands for.
Result<void> SyncFile(TempFile& f) {
  if (::fsync(static_cast<int>(f.handle)) != 0) return Fail(Error::FromErrno(""));
  return {};
}

Result<void> CloseFile(TempFile& f) {
  if (f.handle < 0) return {};
  int fd = static_cast<int>(f.handle);
  // Cleared before close, so the second call from TempGuard does nothing and cannot close a
  // descriptor number that has since been reused.
  f.handle = -1;
  if (::close(fd) != 0) return Fail(Error::FromErrno(Format("close %s", f.path.string())));
  return {};
}

// stat follows links. The error code is kept because AtomicWriteFile goes on when the file is
// missing but stops on other errors.
StatOutcome StatPath(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return StatOutcome{false, 0, LastError()};
  return StatOutcome{true, static_cast<Mode>(st.st_mode & 0777), {}};
}

Result<std::filesystem::path> RealPath(const std::filesystem::path& path) {
  // With a null buffer realpath allocates the result, which is freed once copied. It fails for a
  // path that does not exist, the case EvalSymlinkTarget then handles itself.
  char* r = ::realpath(path.c_str(), nullptr);
  if (r == nullptr) return Fail(Error::FromErrno(""));
  std::filesystem::path out(r);
  std::free(r);
  return out;
}

}  // namespace detail
}  // namespace tavrin::fsutil
