// File-system services of the platform: the per-user configuration and home
// folders, the executable search on PATH, and small file helpers whose errors
// name the operation and the path the way the system's own tools do and keep
// the system error reachable (Error::IsNotExist).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/env.hpp"
#include "base/error.hpp"

namespace tavrin::fs {

// The per-user configuration folder: $XDG_CONFIG_HOME when it is an absolute
// path, else $HOME/.config (Linux and other Unix); ~/Library/Application
// Support (macOS); %AppData% (Windows). Variables come from `env` when given
// (a missing key reads as empty), else from the process environment.
// Fails, naming the variables, when those the platform reads are empty.
Result<std::filesystem::path> UserConfigDir(const EnvMap* env = nullptr);

// The user's home folder: $HOME (Windows: %USERPROFILE%). Fails, naming
// the variable, when it is empty.
Result<std::filesystem::path> UserHomeDir(const EnvMap* env = nullptr);

// Sentinels of LookPath, reachable with Error::is.
extern const Error ErrNotFound;  // no match on the search path
extern const Error ErrDot;       // the only match came through a relative entry

// Finds the executable `name` on the search path `pathList` (default: the
// process's PATH). A name holding a slash is checked as it is, without a
// search. Only regular files with an execute bit count (Windows: files with
// an extension of PATHEXT). Fails, naming `name`, with ErrNotFound, ErrDot
// (the only match came through a relative PATH entry, which could be a
// folder an attacker controls) or the stat error as the cause.
Result<std::filesystem::path> LookPath(std::string_view name,
                                       std::optional<std::string_view> pathList = std::nullopt);
// The same with PATH (and on Windows PATHEXT) taken from `env`; a missing
// key reads as empty.
Result<std::filesystem::path> LookPath(std::string_view name, const EnvMap& env);

// What Stat/Lstat report about a file.
struct FileInfo {
  std::uint32_t mode = 0;  // permission bits only (mask 07777)
  bool isRegular = false;
  bool isDir = false;
  bool isSymlink = false;
  std::uintmax_t size = 0;
};

// Facts about the file at `path`, following symbolic links. Fails with the
// system's error, naming the path.
Result<FileInfo> Stat(const std::filesystem::path& path);
// The same without following a final symbolic link.
Result<FileInfo> Lstat(const std::filesystem::path& path);

// Reads at most `maxBytes` bytes of the file (the rest is not read: a caller
// that must notice an oversized file asks for one byte more than it allows).
// Fails when the file cannot be opened or read; a folder fails too.
// Unlike ReadSettingsFile it waits on a pipe: for files the user names, such
// as a key file given as a process substitution.
Result<std::string> ReadFile(const std::filesystem::path& path,
                             std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

// `path` as text for a message: cleaned like any outside text shown on a
// terminal (a path may come from HOME or XDG_CONFIG_HOME).
std::string DisplayPath(const std::filesystem::path& path);

// The largest configuration or credentials file tavrin reads: a bigger one
// is refused before any of it is read, so a huge or sparse file cannot
// fill memory.
inline constexpr std::uintmax_t MaxSettingsFileBytes = std::uintmax_t{64} << 20;

// Sentinels of ReadSettingsFile, reachable with Error::is.
extern const Error ErrNotRegular;  // "not a regular file"
extern const Error ErrTooLarge;    // "file too large"

// The payload of those refusals (Error::as): the reason without the path,
// for messages that name the file themselves.
struct Refusal {
  std::string reason;
};

// A file opened for reading only. Closed when dropped.
class ReadOnlyFile {
 public:
  ReadOnlyFile();
  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  // Facts about the open file. Fails with the system's error.
  Result<FileInfo> Stat() const;
  // Reads up to `max` bytes (fewer only at the end of the file). Fails with
  // the system's error.
  Result<std::string> ReadAtMost(std::size_t max) const;

  struct Handle;  // platform part

 private:
  friend Result<ReadOnlyFile> OpenReadOnly(const std::filesystem::path& path);
  std::filesystem::path path_;
  struct HandleCloser {
    void operator()(Handle* h) const;
  };
  std::unique_ptr<Handle, HandleCloser> h_;
};

// Opens `path` for reading only, without blocking on a FIFO (or any other
// file whose open waits for a peer) and, on Windows, without keeping others
// from writing, renaming or deleting it. Something that is not a regular
// file is refused here, before a byte is read, with ErrNotRegular (a folder
// carries the system's error code as well). Other failures carry the
// system's error (IsNotExist when there is no such file).
Result<ReadOnlyFile> OpenReadOnly(const std::filesystem::path& path);

namespace detail {
// OpenReadOnly's refusal of what is not a regular file (platform parts).
Error NotRegular(const std::filesystem::path& path, bool isDir);
}  // namespace detail

// The whole of a configuration or credentials file, read through
// OpenReadOnly. A file of more than `limit` bytes is refused without being
// read, with ErrTooLarge and a message giving its size and the limit, also
// when it grows past the limit while it is read. Other failures are
// OpenReadOnly's or the read's.
Result<std::string> ReadSettingsFile(const std::filesystem::path& path,
                                     std::uintmax_t limit = MaxSettingsFileBytes);

// A failure of ReadSettingsFile or CheckSettingsFile as a command reports
// it: reading `path` failed and why, naming the file once even when the
// refusal already names it. The cause stays reachable with Error::is.
Error ReadFailure(const std::filesystem::path& path, const Error& err);

// ReadSettingsFile for a file that may be missing: nullopt then. Any other
// failure is ReadFailure's.
Result<std::optional<std::string>> ReadSettingsFileIfPresent(const std::filesystem::path& path,
                                                             std::uintmax_t limit = MaxSettingsFileBytes);

// Whether ReadSettingsFile would refuse `path` for what it is, without
// reading it: its error for something that is not a regular file or is over
// `limit`; success for a missing file too. For commands that replace several
// files and must refuse before they write the first.
Result<void> CheckSettingsFile(const std::filesystem::path& path, std::uintmax_t limit = MaxSettingsFileBytes);

// Creates `path` and its missing ancestors with permission bits `mode`
// (before the umask); existing folders are left as they are. Fails with
// the system's error naming the folder that could not be made, also when
// something that is not a folder stands in the way.
Result<void> MkdirAll(const std::filesystem::path& path, std::uint32_t mode);

// Removes one file (or empty folder). Fails with the system's error; a
// missing file fails too, recognisable with Error::IsNotExist.
Result<void> Remove(const std::filesystem::path& path);

}  // namespace tavrin::fs
