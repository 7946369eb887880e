// The Windows side of base/fs, on std::filesystem (which speaks UTF-16 to
// the system) and the CRT; files are read through the Win32 handle API, for
// its sharing modes.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "base/format.hpp"
#include "base/fs.hpp"

namespace tavrin::fs {
namespace {

Error FsError(std::string_view op, const std::filesystem::path& p, std::error_code ec) {
  return Error::FromCode(Format("%s %s", op, p.string()), ec);
}

// Win32's two codes for a missing file or folder read as the portable one, so
// that IsNotExist holds and the text is the one POSIX shows.
Error FsError(std::string_view op, const std::filesystem::path& p, DWORD code) {
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
    return FsError(op, p, std::make_error_code(std::errc::no_such_file_or_directory));
  return Error::FromWin32(Format("%s %s", op, p.string()), code);
}

Result<FileInfo> StatWith(const std::filesystem::path& path, bool follow, std::string_view op) {
  std::error_code ec;
  auto st = follow ? std::filesystem::status(path, ec) : std::filesystem::symlink_status(path, ec);
  if (ec || st.type() == std::filesystem::file_type::not_found)
    return Fail(FsError(op, path, ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
  FileInfo fi;
  fi.mode = static_cast<std::uint32_t>(st.permissions()) & 0777;
  fi.isRegular = st.type() == std::filesystem::file_type::regular;
  fi.isDir = st.type() == std::filesystem::file_type::directory;
  fi.isSymlink = st.type() == std::filesystem::file_type::symlink;
  if (fi.isRegular) fi.size = std::filesystem::file_size(path, ec);
  return fi;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The executable extensions of `pathExt` (PATHEXT's value), lower case with
// their dot; an empty value means the system's usual four.
std::vector<std::string> PathExts(std::string_view pathExt) {
  std::vector<std::string> exts;
  const std::string list(pathExt.empty() ? ".com;.exe;.bat;.cmd" : pathExt);
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string e = Lower(list.substr(start, end - start));
    start = end + 1;
    if (e.empty()) continue;
    if (e.front() != '.') e.insert(e.begin(), '.');
    exts.push_back(e);
  }
  return exts;
}

// The file itself when its extension is executable, else the first of
// file + extension that exists.
std::optional<std::filesystem::path> FindWithExt(const std::filesystem::path& p,
                                                 const std::vector<std::string>& exts) {
  std::error_code ec;
  std::string ext = Lower(p.extension().string());
  if (!ext.empty() && std::find(exts.begin(), exts.end(), ext) != exts.end() &&
      std::filesystem::is_regular_file(p, ec))
    return p;
  for (const std::string& e : exts) {
    std::filesystem::path c = p;
    c += e;
    if (std::filesystem::is_regular_file(c, ec)) return c;
  }
  return std::nullopt;
}

}  // namespace

Result<FileInfo> Stat(const std::filesystem::path& path) { return StatWith(path, true, "stat"); }
Result<FileInfo> Lstat(const std::filesystem::path& path) { return StatWith(path, false, "lstat"); }

Result<std::string> ReadFile(const std::filesystem::path& path, std::size_t maxBytes) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    return Fail(FsError("read", path, std::make_error_code(std::errc::is_a_directory)));
  // Shared for writing and deletion too: a writer replacing the file
  // (AtomicWriteFile's rename) must never fail because we are reading it.
  HANDLE h = ::CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return Fail(FsError("open", path, ::GetLastError()));
  }
  std::string data;
  char buf[16384];
  while (data.size() < maxBytes) {
    DWORD want = static_cast<DWORD>(std::min(sizeof buf, maxBytes - data.size()));
    DWORD got = 0;
    if (!::ReadFile(h, buf, want, &got, nullptr)) {
      const DWORD err = ::GetLastError();
      ::CloseHandle(h);
      return Fail(FsError("read", path, err));
    }
    if (got == 0) break;
    data.append(buf, got);
  }
  ::CloseHandle(h);
  return data;
}

struct ReadOnlyFile::Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
};

void ReadOnlyFile::HandleCloser::operator()(Handle* h) const {
  if (h->h != INVALID_HANDLE_VALUE) ::CloseHandle(h->h);
  delete h;
}

Result<FileInfo> ReadOnlyFile::Stat() const {
  if (h_ == nullptr) return Fail(FsError("stat", path_, ERROR_INVALID_HANDLE));
  BY_HANDLE_FILE_INFORMATION bhfi{};
  if (!::GetFileInformationByHandle(h_->h, &bhfi)) return Fail(FsError("stat", path_, ::GetLastError()));
  FileInfo info;
  info.isDir = (bhfi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.isRegular = ::GetFileType(h_->h) == FILE_TYPE_DISK && !info.isDir;
  info.mode = (bhfi.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  info.size = (static_cast<std::uintmax_t>(bhfi.nFileSizeHigh) << 32) | bhfi.nFileSizeLow;
  return info;
}

Result<std::string> ReadOnlyFile::ReadAtMost(std::size_t max) const {
  if (h_ == nullptr) return Fail(FsError("read", path_, ERROR_INVALID_HANDLE));
  std::string data;
  if (LARGE_INTEGER size{}; ::GetFileSizeEx(h_->h, &size) && size.QuadPart > 0)
    data.reserve(std::min(max, static_cast<std::size_t>(size.QuadPart) + 1));
  char buf[65536];
  while (data.size() < max) {
    DWORD want = static_cast<DWORD>(std::min(sizeof buf, max - data.size()));
    DWORD got = 0;
    if (!::ReadFile(h_->h, buf, want, &got, nullptr)) return Fail(FsError("read", path_, ::GetLastError()));
    if (got == 0) break;
    data.append(buf, got);
  }
  return data;
}

Result<ReadOnlyFile> OpenReadOnly(const std::filesystem::path& path) {
  // Shared for reading, writing and deletion, so the tool that owns the file
  // (or an editor) can keep rewriting or replacing it meanwhile.
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too, so it is refused as
  // "not a regular file" rather than as an access error.
  HANDLE h = ::CreateFileW(path.wstring().c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(FsError("open", path, ::GetLastError()));
  ReadOnlyFile f;
  f.path_ = path;
  f.h_.reset(new ReadOnlyFile::Handle{h});
  auto info = f.Stat();
  if (!info) return Fail(info.error());
  if (!info->isRegular) return Fail(detail::NotRegular(path, info->isDir));
  return f;
}

Result<void> MkdirAll(const std::filesystem::path& path, std::uint32_t) {
  // Folders get the access list inherited from their parent; the mode bits
  // have no meaning here.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return {};
  std::filesystem::create_directories(path, ec);
  if (ec) return Fail(FsError("mkdir", path, ec));
  return {};
}

Result<void> Remove(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::remove(path, ec)) {
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return Fail(FsError("remove", path, ec));
  }
  return {};
}

namespace {

Result<std::filesystem::path> SearchPathList(std::string_view name, std::string_view list, std::string_view pathExt) {
  if (name.empty()) return Fail(Errorf("exec: %q: %w", name, ErrNotFound));
  std::vector<std::string> exts = PathExts(pathExt);
  if (name.find_first_of("/\\:") != std::string_view::npos) {
    if (auto p = FindWithExt(std::filesystem::path(std::string(name)), exts)) return *p;
    return Fail(Errorf("exec: %q: %w", name, ErrNotFound));
  }
  // cmd.exe would try the current folder first; a match there only counts
  // as a relative match, which we refuse.
  bool relativeMatch = FindWithExt(std::filesystem::path(".") / std::string(name), exts).has_value();
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string dir(list.substr(start, end - start));
    start = end + 1;
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
    if (dir.empty()) continue;
    auto p = FindWithExt(std::filesystem::path(dir) / std::string(name), exts);
    if (!p) continue;
    if (p->is_relative()) {
      relativeMatch = true;
      continue;
    }
    return *p;
  }
  return Fail(Errorf("exec: %q: %w", name, relativeMatch ? ErrDot : ErrNotFound));
}

}  // namespace

Result<std::filesystem::path> LookPath(std::string_view name, std::optional<std::string_view> pathList) {
  const char* path = std::getenv("PATH");
  const char* pathExt = std::getenv("PATHEXT");
  return SearchPathList(name, pathList ? *pathList : std::string_view(path ? path : ""), pathExt ? pathExt : "");
}

Result<std::filesystem::path> LookPath(std::string_view name, const EnvMap& env) {
  return SearchPathList(name, LookupEnv(&env, "PATH"), LookupEnv(&env, "PATHEXT"));
}

}  // namespace tavrin::fs
