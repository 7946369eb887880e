/*
 * Reads settings files under a size limit, words the refusals, and derives the per-user folders
 * from environment variables. ReadSettingsFile opens, checks the size and then reads;
 * ReadSettingsFileIfPresent adds the missing-file case on top. Refusals carry a sentinel as their
 * cause, and ReadFailure uses the Refusal payload to reword them.
 */
#include "base/fs.hpp"

#include <algorithm>
#include <cstdint>

#include "base/format.hpp"
#include "base/text.hpp"

namespace tavrin::fs {

const Error ErrNotFound("executable file not found in $PATH");
const Error ErrDot("cannot run executable found relative to current directory");
const Error ErrNotRegular("not a regular file");
const Error ErrTooLarge("file too large");

namespace {

// The limit is shown in MiB only when it is a whole multiple: 67108864 reads "64 MiB", 1500 reads
// "1500 bytes".
Error TooLarge(const std::filesystem::path& path, std::uintmax_t size, std::uintmax_t limit) {
  constexpr std::uintmax_t kMiB = std::uintmax_t{1} << 20;
  const std::string limitText =
      limit >= kMiB && limit % kMiB == 0 ? Format("%d MiB", limit / kMiB) : Format("%d bytes", limit);
  std::string reason = Format("%s (%d bytes; the limit is %s)", ErrTooLarge.message(), size, limitText);
  std::string msg = Format("read %s: %s", DisplayPath(path), reason);
  return Error::WithPayload(std::move(msg), Refusal{std::move(reason)}, {ErrTooLarge});
}

}  // namespace

// Handle is still incomplete here. These defaults compile because HandleCloser, defined in the
// platform part, does the deleting.
ReadOnlyFile::ReadOnlyFile() = default;
ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&&) noexcept = default;
ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&&) noexcept = default;
ReadOnlyFile::~ReadOnlyFile() = default;

Error detail::NotRegular(const std::filesystem::path& path, bool isDir) {
  // A folder carries the system code as its payload instead of a Refusal. ErrNotRegular is a cause
  // either way, so CheckSettingsFile recognises both.
  if (isDir) {
    const auto code = std::make_error_code(std::errc::is_a_directory);
    return Error::WithPayload(Format("open %s: %s", DisplayPath(path), code.message()), code, {ErrNotRegular});
  }
  return Error::WithPayload(Format("open %s: %s", DisplayPath(path), ErrNotRegular.message()),
                            Refusal{ErrNotRegular.message()}, {ErrNotRegular});
}

Result<void> CheckSettingsFile(const std::filesystem::path& path, std::uintmax_t limit) {
  auto file = OpenReadOnly(path);
  if (!file) {
    // Other open failures, such as a missing file, count as success here; ReadSettingsFile reports
    // them when the file is really read.
    if (file.error().is(ErrNotRegular)) return Fail(file.error());
    return {};
  }
  auto info = file->Stat();
  if (info && info->size > limit) return Fail(TooLarge(path, info->size, limit));
  return {};
}

Result<std::string> ReadSettingsFile(const std::filesystem::path& path, std::uintmax_t limit) {
  auto file = OpenReadOnly(path);
  if (!file) return Fail(file.error());
  auto info = file->Stat();
  if (!info) return Fail(info.error());
  if (info->size > limit) return Fail(TooLarge(path, info->size, limit));
  // One byte past the limit tells a file that grew meanwhile from one that
  // is exactly at it.
  const std::size_t cap = static_cast<std::size_t>(std::min<std::uintmax_t>(limit, SIZE_MAX - 1));
  // With a limit of 10 this asks for 11 bytes, and getting all 11 proves the file is too large.
  // Capping at SIZE_MAX - 1 keeps the addition from wrapping to 0.
  auto data = file->ReadAtMost(cap + 1);
  if (!data) return Fail(data.error());
  // The size from Stat is stale if the file grew, so the larger number is reported: 8 from Stat
  // and 11 read gives 11, never a size within the limit.
  if (data->size() > cap) return Fail(TooLarge(path, std::max<std::uintmax_t>(info->size, data->size()), limit));
  return data;
}

Result<std::optional<std::string>> ReadSettingsFileIfPresent(const std::filesystem::path& path,
                                                             std::uintmax_t limit) {
  auto data = ReadSettingsFile(path, limit);
  if (data) return std::optional<std::string>(std::move(*data));
  const Error& err = data.error();
  // Only a missing file becomes nullopt; an oversized or unreadable one must stay an error, or
  // callers would treat it as absent.
  if (err.IsNotExist()) return std::optional<std::string>();
  return Fail(ReadFailure(path, err));
}

Error ReadFailure(const std::filesystem::path& path, const Error& err) {
  // The refusal's own message already names the path, so a new error is built from the bare
  // reason, with `err` as its cause. "read p: file too large (...)" then names p once, and
  // ErrTooLarge stays reachable.
  if (const auto* refusal = err.as<Refusal>())
    return Errorf("read %s: %w", DisplayPath(path), Error(refusal->reason, {err}));
  return Errorf("read %s: %w", DisplayPath(path), err);
}

std::string DisplayPath(const std::filesystem::path& path) { return text::SanitizeText(path.string()); }

// The path is built from the variables alone; nothing is created or looked up on disk, so callers
// must expect a missing folder.
Result<std::filesystem::path> UserConfigDir(const EnvMap* env) {
#if defined(_WIN32)
  std::string dir = LookupEnv(env, "AppData");
  // Built with Error rather than Errorf because these percent signs are literal text, not
  // placeholders.
  if (dir.empty()) return Fail(Error("%AppData% is not defined"));
  return std::filesystem::path(dir);
#elif defined(__APPLE__)
  std::string home = LookupEnv(env, "HOME");
  if (home.empty()) return Fail(Error("$HOME is not defined"));
  return std::filesystem::path(home) / "Library" / "Application Support";
#else
  // A relative XDG_CONFIG_HOME is invalid by the XDG rules and is ignored.
  std::string xdg = LookupEnv(env, "XDG_CONFIG_HOME");
  // HOME is consulted only when this test fails: "/srv/conf" is returned as it is, while "conf"
  // leads to $HOME/.config.
  if (!xdg.empty() && xdg.front() == '/') return std::filesystem::path(xdg);
  std::string home = LookupEnv(env, "HOME");
  if (home.empty()) return Fail(Error("neither $XDG_CONFIG_HOME nor $HOME are defined"));
  return std::filesystem::path(home) / ".config";
#endif
}

Result<std::filesystem::path> UserHomeDir(const EnvMap* env) {
#if defined(_WIN32)
  std::string home = LookupEnv(env, "USERPROFILE");
  if (home.empty()) return Fail(Error("%userprofile% is not defined"));
#else
  std::string home = LookupEnv(env, "HOME");
  if (home.empty()) return Fail(Error("$HOME is not defined"));
#endif
  return std::filesystem::path(home);
}

}  // namespace tavrin::fs
