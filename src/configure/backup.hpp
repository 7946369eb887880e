// Backup copies made before a configuration file is rewritten, and the "~"
// expansion of configuration paths.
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
// Fails with "stat %s: %w", "read %s: %w", "create backup: %w" or
// "write backup: %w"; a half-written backup is removed.
Result<std::filesystem::path> Backup(const std::filesystem::path& path);

// The same backup of `path` written from `data`, the file's contents as the
// caller has just read them, which spares reading a large file twice. Fails
// with "create backup: %w" or "write backup: %w".
Result<std::filesystem::path> BackupData(const std::filesystem::path& path, std::string_view data);

// Returns the user's home directory, or an error.
using HomeDirFunc = std::function<Result<std::filesystem::path>()>;

// Expands a leading "~" ("~", "~/rest" or "~\rest") with the folder that
// `home` returns; other paths come back unchanged. Fails with "empty path",
// "home dir: %w" or "invalid home path: %q" (for "~user/...").
Result<std::filesystem::path> ExpandHomeWith(const std::string& path,
                                             const HomeDirFunc& home);

// `ExpandHomeWith` with the platform's home-directory lookup.
Result<std::filesystem::path> ExpandHome(const std::string& path);

}  // namespace tavrin::configure
