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
// failure. Fails, naming the step and the path, when the target cannot be
// resolved or examined, the temporary file cannot be made owner-only,
// written or closed, the folder cannot be created, or the rename fails.
Result<void> AtomicWriteFile(const std::filesystem::path& path, std::string_view data, Mode mode);

// The file AtomicWriteFile will actually replace for `path`: every symbolic
// link resolved; for a dangling link, the place its (relative: against the
// link's folder) text points to; for a path that does not exist, the path.
// Fails when a link cannot be read or the chain does not end (a loop).
Result<std::filesystem::path> EvalSymlinkTarget(const std::filesystem::path& path);

// Windows: puts a protected access list naming only the current user and
// the local system account on the file. Elsewhere the mode suffices and this
// does nothing. Fails, naming the step, when the user's or the system's
// identity cannot be found or the access list cannot be set.
Result<void> RestrictOwnerOnly(const std::filesystem::path& path);

// Moves `tmp` over `target` in one step (rename; Windows: MoveFileExW with
// replace-existing and write-through, tried again for up to 2 seconds while
// another program holds the target open). Fails with the system's error;
// on Windows a target that stays busy fails saying another program held it.
Result<void> AtomicReplaceFile(const std::filesystem::path& tmp, const std::filesystem::path& target);

#ifdef _WIN32
// The protected access list RestrictOwnerOnly puts on a file: the current
// user, then the local system account, all file rights each.
Result<std::vector<std::uint8_t>> OwnerOnlyACL();
#endif

}  // namespace tavrin::fsutil
