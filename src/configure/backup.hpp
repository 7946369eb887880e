// Backup copies made before a configuration file is rewritten.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tavrin::configure {

// Copies the file at `path` to "<path>.bak.<unix-nanoseconds>.<n>" beside it
// (mode 0600, created exclusively so an earlier backup is never overwritten)
// and returns the backup's path; an empty path when there is no file to copy.
// Fails when the file cannot be examined or read or the backup cannot be
// created or written; a half-written backup is removed.
Result<std::filesystem::path> Backup(const std::filesystem::path& path);

// The same backup of `path` written from `data`, the file's contents as the
// caller has just read them, which spares reading a large file twice. Fails
// when the backup cannot be created or written.
Result<std::filesystem::path> BackupData(const std::filesystem::path& path, std::string_view data);

}  // namespace tavrin::configure
