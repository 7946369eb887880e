// Replacing a file whole: the bytes go into a temporary file beside the
// target, which is then renamed over it, so a reader sees the old content or
// the new one and never a mix. Files that may hold secrets are written only
// through here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tavrin::fsutil {

// Permission bits (owner, group, others: 0777).
using Mode = std::uint32_t;

// True when `mode` grants nothing to group and others.
constexpr bool IsOwnerOnly(Mode mode) { return (mode & 077) == 0; }

// Replaces the file at `path` (or the file a symbolic link there points to,
// the link itself staying) with exactly `data`. An existing file keeps its
// permission bits, narrowed to the owner's when `mode` is owner-only; a new
// file gets `mode`. Missing folders are created with mode 0700. The
// temporary file is owner-only from its creation and is removed on every
// failure. Fails with "resolve %s: %w", "readlink %s: %w", "stat %s: %w",
// "secure %s: %w", "write %s: %w", "replace %s: %w", or the system error of
// creating the folder, the temporary file or closing it.
Result<void> AtomicWriteFile(const std::filesystem::path& path, std::string_view data, Mode mode);

// The file AtomicWriteFile will actually replace for `path`: every symbolic
// link resolved; for a dangling link, the place its (relative: against the
// link's folder) text points to; for a path that does not exist, the path.
// Fails with "resolve %s: %w" (e.g. a link loop) or "readlink %s: %w".
Result<std::filesystem::path> evalSymlinkTarget(const std::filesystem::path& path);

// Windows: puts a protected access list naming only the current user and
// the local system account on the file. Elsewhere the mode suffices and this
// does nothing. Fails with "get process user: %w", "get system SID: %w",
// "empty SID" or "set protected DACL: %w".
Result<void> restrictOwnerOnly(const std::filesystem::path& path);

// Moves `tmp` over `target` in one step (rename; Windows: MoveFileExW with
// replace-existing and write-through, tried again for up to 2 seconds while
// another program holds the target open). Fails with the system's error;
// on Windows a target that stays busy gives "the file stayed in use by
// another program for 2 seconds: %s".
Result<void> replaceFile(const std::filesystem::path& tmp, const std::filesystem::path& target);

#ifdef _WIN32
// The protected access list restrictOwnerOnly puts on a file: the current
// user, then the local system account, all file rights each.
Result<std::vector<std::uint8_t>> ownerOnlyACL();
#endif

}  // namespace tavrin::fsutil
