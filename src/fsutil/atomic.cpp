#include "fsutil/atomic.hpp"

#include <system_error>

#include "base/format.hpp"
#include "base/fs.hpp"
#include "fsutil/tempfile.hpp"

namespace tavrin::fsutil {
namespace {

namespace stdfs = std::filesystem;

bool NotExist(std::error_code ec) { return ec == std::errc::no_such_file_or_directory; }

// The place a dangling link points to: its text against the link's folder,
// with the links of that folder resolved where they can be.
Result<stdfs::path> DanglingTarget(const stdfs::path& link) {
  std::error_code ec;
  stdfs::path dest = stdfs::read_symlink(link, ec);
  if (ec) return Fail(Errorf("readlink %s: %w", fs::DisplayPath(link), Error::FromCode("", ec)));
  if (dest.is_relative()) dest = link.parent_path() / dest;
  stdfs::path dir = dest.parent_path();
  auto resolvedDir = detail::RealPath(dir.empty() ? stdfs::path(".") : dir);
  if (!resolvedDir) return dest.lexically_normal();
  return *resolvedDir / dest.filename();
}

// Removes the temporary file on every way out of AtomicWriteFile; after a
// successful replace the name is gone and the removal does nothing.
struct TempGuard {
  detail::TempFile& file;
  ~TempGuard() {
    (void)detail::CloseFile(file);
    std::error_code ec;
    stdfs::remove(file.path, ec);
  }
};

}  // namespace

Result<stdfs::path> EvalSymlinkTarget(const stdfs::path& path) {
  auto resolved = detail::RealPath(path);
  if (resolved) return *resolved;
  const std::error_code* ec = resolved.error().as<std::error_code>();
  if (ec == nullptr || !NotExist(*ec)) return Fail(Errorf("resolve %s: %w", fs::DisplayPath(path), resolved.error()));
  std::error_code lec;
  stdfs::file_status st = stdfs::symlink_status(path, lec);
  if (lec || !stdfs::is_symlink(st)) return path;
  return DanglingTarget(path);
}

Result<void> AtomicWriteFile(const stdfs::path& path, std::string_view data, Mode mode) {
  auto target = EvalSymlinkTarget(path);
  if (!target) return Fail(target.error());

  mode &= 0777;
  detail::StatOutcome st = detail::StatPath(*target);
  if (st.exists) {
    // The file keeps the permissions its owner gave it, but an owner-only
    // request never leaves it readable by others.
    mode = st.mode & (IsOwnerOnly(mode) ? 0700 : 0777);
  } else if (!NotExist(st.error)) {
    return Fail(Errorf("stat %s: %w", target->string(), Error::FromCode("", st.error)));
  }

  stdfs::path dir = target->parent_path();
  if (dir.empty()) dir = ".";
  if (auto made = fs::MkdirAll(dir, 0700); !made) return Fail(made.error());

  auto tmp = detail::CreateTemp(dir);
  if (!tmp) return Fail(tmp.error());
  TempGuard guard{*tmp};

  if (IsOwnerOnly(mode)) {
    if (auto ok = RestrictOwnerOnly(tmp->path); !ok)
      return Fail(Errorf("secure %s: %w", fs::DisplayPath(tmp->path), ok.error()));
  }

  Result<void> written = detail::SetMode(*tmp, mode);
  if (written) written = detail::WriteAll(*tmp, data);
  if (written) written = detail::SyncFile(*tmp);
  Result<void> closed = detail::CloseFile(*tmp);
  if (!written) return Fail(Errorf("write %s: %w", target->string(), written.error()));
  if (!closed) return Fail(closed.error());

  if (auto ok = AtomicReplaceFile(tmp->path, *target); !ok)
    return Fail(Errorf("replace %s: %w", target->string(), ok.error()));
  detail::RemoveStaleTemps(dir);
  return {};
}

}  // namespace tavrin::fsutil
