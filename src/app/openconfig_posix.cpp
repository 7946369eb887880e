// Read-only opening of a tool's configuration file on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "app/status_tools.hpp"
#include "base/format.hpp"

namespace tavrin::app {

// A descriptor of -1 means nothing is open, and the closer then only frees the struct.
struct configFile::Handle {
  int fd = -1;
};

void configFile::HandleCloser::operator()(Handle* h) const {
  if (h->fd >= 0) ::close(h->fd);
  delete h;
}

configFile::configFile() = default;
configFile::configFile(configFile&&) noexcept = default;
configFile& configFile::operator=(configFile&&) noexcept = default;
configFile::~configFile() = default;

// Asks the descriptor, not the path, so the answer describes the file that was opened even if the
// path has since been replaced.
Result<fs::FileInfo> configFile::Stat() const {
  struct stat st {};
  if (h_ == nullptr || ::fstat(h_->fd, &st) != 0)
    return Fail(Error::FromErrno(Format("stat %s", path_.string())));
  fs::FileInfo info;
  // Drops the file-type bits and keeps the permission, setuid, setgid and sticky bits: 0100644
  // becomes 0644.
  info.mode = static_cast<std::uint32_t>(st.st_mode) & 07777;
  info.isRegular = S_ISREG(st.st_mode);
  info.isDir = S_ISDIR(st.st_mode);
  info.size = static_cast<std::uintmax_t>(st.st_size);
  return info;
}

// Reaching `max` is not an error, so a result of exactly `max` bytes may be a cut-off file. With
// `max` 100000 and full reads, the loop asks for 65536 bytes and then 34464.
Result<std::string> configFile::ReadAtMost(std::size_t max) const {
  std::string data;
  if (h_ == nullptr)
    return Fail(Error::FromCode(Format("read %s", path_.string()),
                                std::make_error_code(std::errc::bad_file_descriptor)));
  char buf[65536];
  while (data.size() < max) {
    std::size_t want = std::min(sizeof buf, max - data.size());
    ssize_t got = ::read(h_->fd, buf, want);
    // A signal may interrupt the read before any data arrives; it is simply retried.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail(Error::FromErrno(Format("read %s", path_.string())));
    if (got == 0) break;
    data.append(buf, static_cast<std::size_t>(got));
  }
  return data;
}

Result<configFile> openConfigFile(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO put where the file should be must not hang status;
  // it is then refused as not a regular file. Regular files ignore it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Fail(Error::FromErrno(Format("open %s", path.string())));
  configFile f;
  f.path_ = path;
  // From here the handle owns the descriptor, and destroying the configFile closes it.
  f.h_.reset(new configFile::Handle{fd});
  return f;
}

}  // namespace tavrin::app
