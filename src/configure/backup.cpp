/*
 * Writes a timestamped copy of a file's contents beside it and returns the copy's path. Backup
 * reads the file and hands the bytes to BackupData, which does all the writing and can be called
 * directly with bytes already in memory. The system's exclusive create decides whether a name is
 * free, with no separate existence check that another process could slip past.
 */
#include "configure/backup.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "base/format.hpp"
#include "base/fs.hpp"

namespace tavrin::configure {

namespace fs = std::filesystem;

namespace {

int CloseFd(int fd) {
#ifdef _WIN32
  return ::_close(fd);
#else
  return ::close(fd);
#endif
}

// Creates `path` exclusively with owner-only access; -1 and errno on failure.
int CreateExclusive(const fs::path& path) {
#ifdef _WIN32
  // Binary mode keeps Windows from turning "\n" into "\r\n", so the copy matches the data byte for
  // byte.
  return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
#endif
}

// Writes all of `data`; errno is left set on failure.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
#ifdef _WIN32
    int n = ::_write(fd, data.data(), static_cast<unsigned>(data.size()));
#else
    ssize_t n = ::write(fd, data.data(), data.size());
#endif
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take fewer bytes than asked: if 4 of 10 go out, the loop offers the remaining 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Result<fs::path> Backup(const fs::path& path) {
  auto data = tavrin::fs::ReadSettingsFileIfPresent(path);
  if (!data) return Fail(data.error());
  // No file is a success with an empty path, so callers must test the path as well as the Result.
  if (!*data) return fs::path();
  return BackupData(path, **data);
}

Result<fs::path> BackupData(const fs::path& path, std::string_view data) {
  std::error_code ec;
  // One timestamp for every attempt: the counter, not the clock, separates
  // backups taken within the same nanosecond.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  for (unsigned long long n = 0;; ++n) {
    fs::path target = path;
    target += Format(".bak.%d.%d", static_cast<long long>(nanos), n);
    int fd = CreateExclusive(target);
    if (fd < 0) {
      // Only a taken name moves on to the next number; any other error would repeat, so it ends
      // the loop.
      if (errno == EEXIST) continue;
      return Fail(Errorf("create backup: %w", Error::FromErrno(Format("open %s", target.string()), errno)));
    }
    std::vector<Error> failures;
    if (!WriteAll(fd, data)) failures.push_back(Error::FromErrno(Format("write %s", target.string()), errno));
    // Closes even after a failed write, so the descriptor is not leaked, and both errors are
    // reported.
    if (CloseFd(fd) != 0) failures.push_back(Error::FromErrno(Format("close %s", target.string()), errno));
    if (!failures.empty()) {
      // Runs after the close because Windows may refuse to delete an open file; `ec` is ignored so
      // the write error is what gets reported.
      fs::remove(target, ec);
      return Fail(Errorf("write backup: %w", Error::Join(std::move(failures))));
    }
    return target;
  }
}

}  // namespace tavrin::configure
