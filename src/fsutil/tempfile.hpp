// The platform steps of AtomicWriteFile, one file per system
// (atomic_posix.cpp, atomic_windows.cpp), so the algorithm in atomic.cpp is
// written once.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "fsutil/atomic.hpp"

namespace tavrin::fsutil::detail {

// An open temporary file.
struct TempFile {
  std::filesystem::path path;
  long long handle = -1;  // a descriptor, or a HANDLE on Windows
};

// Creates a new file named ".tavrin-<random digits>" in `dir`, exclusively
// and readable by the owner only. Fails with the system's error.
Result<TempFile> CreateTemp(const std::filesystem::path& dir);

// Removes the ".tavrin-<digits>" files in `dir` that writers killed midway
// left behind: only files of this user, unchanged for a minute and not held
// by a live writer. Each holds a complete copy of a secret-bearing file, so
// they should not pile up. Best effort: failures are ignored.
void RemoveStaleTemps(const std::filesystem::path& dir);

// Sets the permission bits of the open file.
Result<void> SetMode(TempFile& f, Mode mode);
// Writes all of `data`, retrying short writes.
Result<void> WriteAll(TempFile& f, std::string_view data);
// Flushes the file's data to stable storage.
Result<void> SyncFile(TempFile& f);
// Closes the file; safe to call twice.
Result<void> CloseFile(TempFile& f);

// Why a path could not be examined, with "does not exist" told apart.
struct StatOutcome {
  bool exists = false;
  Mode mode = 0;
  std::error_code error;  // set when the path could not be examined
};
// Examines `path`, following links.
StatOutcome StatPath(const std::filesystem::path& path);

// Resolves every link of an existing path, or the error of trying.
Result<std::filesystem::path> RealPath(const std::filesystem::path& path);

}  // namespace tavrin::fsutil::detail
