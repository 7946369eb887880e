// Read-only opening of a tool's configuration file on Windows: shared for
// reading, writing and deletion, so the tool itself (or an editor) can keep
// rewriting or replacing the file while status looks at it.
#include <windows.h>

#include <algorithm>
#include <utility>

#include "app/status_tools.hpp"
#include "base/format.hpp"

namespace tavrin::app {

namespace {

Error winError(std::string_view op, const std::filesystem::path& path, DWORD code) {
  std::error_code ec(static_cast<int>(code), std::system_category());
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  return Error::FromCode(Format("%s %s", op, path.string()), ec);
}

}  // namespace

struct configFile::Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
};

void configFile::HandleCloser::operator()(Handle* h) const {
  if (h->h != INVALID_HANDLE_VALUE) ::CloseHandle(h->h);
  delete h;
}

configFile::configFile() = default;
configFile::configFile(configFile&&) noexcept = default;
configFile& configFile::operator=(configFile&&) noexcept = default;
configFile::~configFile() = default;

Result<fs::FileInfo> configFile::Stat() const {
  if (h_ == nullptr) return Fail(winError("stat", path_, ERROR_INVALID_HANDLE));
  BY_HANDLE_FILE_INFORMATION bhfi{};
  if (!::GetFileInformationByHandle(h_->h, &bhfi)) return Fail(winError("stat", path_, ::GetLastError()));
  fs::FileInfo info;
  info.isDir = (bhfi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.isRegular = ::GetFileType(h_->h) == FILE_TYPE_DISK && !info.isDir;
  info.mode = (bhfi.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  info.size = (static_cast<std::uintmax_t>(bhfi.nFileSizeHigh) << 32) | bhfi.nFileSizeLow;
  return info;
}

Result<std::string> configFile::ReadAtMost(std::size_t max) const {
  if (h_ == nullptr) return Fail(winError("read", path_, ERROR_INVALID_HANDLE));
  std::string data;
  char buf[65536];
  while (data.size() < max) {
    DWORD want = static_cast<DWORD>(std::min(sizeof buf, max - data.size()));
    DWORD got = 0;
    if (!::ReadFile(h_->h, buf, want, &got, nullptr)) return Fail(winError("read", path_, ::GetLastError()));
    if (got == 0) break;
    data.append(buf, got);
  }
  return data;
}

Result<configFile> openConfigFile(const std::filesystem::path& path) {
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, so it is refused as
  // "not a regular file" rather than as an access error.
  HANDLE h = ::CreateFileW(path.wstring().c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(winError("open", path, ::GetLastError()));
  configFile f;
  f.path_ = path;
  f.h_.reset(new configFile::Handle{h});
  return f;
}

}  // namespace tavrin::app
