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
Result<TempFile> createTemp(const std::filesystem::path& dir);

// Removes the ".tavrin-<digits>" files in `dir` that writers killed midway
// left behind: only files of this user, unchanged for a minute and not held
// by a live writer. Each holds a complete copy of a secret-bearing file, so
// they should not pile up. Best effort: failures are ignored.
void removeStaleTemps(const std::filesystem::path& dir);

// Sets the permission bits of the open file.
Result<void> setMode(TempFile& f, Mode mode);
// Writes all of `data`, retrying short writes.
Result<void> writeAll(TempFile& f, std::string_view data);
// Flushes the file's data to stable storage.
Result<void> syncFile(TempFile& f);
// Closes the file; safe to call twice.
Result<void> closeFile(TempFile& f);

// Why a path could not be examined, with "does not exist" told apart.
struct StatOutcome {
  bool exists = false;
  Mode mode = 0;
  std::error_code error;  // set when the path could not be examined
};
// Examines `path`, following links.
StatOutcome statPath(const std::filesystem::path& path);

// Resolves every link of an existing path, or the error of trying.
Result<std::filesystem::path> realPath(const std::filesystem::path& path);

}  // namespace tavrin::fsutil::detail
