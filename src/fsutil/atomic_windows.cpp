// Windows steps of AtomicWriteFile: an owner-only file gets a protected
// access list naming only the current user and the local system account, so
// no inherited entry of the folder lets anyone else read it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <random>
#include <vector>

#include "base/format.hpp"
#include "fsutil/acl.hpp"
#include "fsutil/tempfile.hpp"

namespace tavrin::fsutil {
namespace {

Error LastError() { return Error::FromWin32("", ::GetLastError()); }

// The SID of the user the process runs as, copied out of the token; empty
// when the token names none, which NewProtectedACL then refuses.
Result<std::vector<std::uint8_t>> ProcessUserSID() {
  // A pseudo-handle, which needs no closing.
  HANDLE token = ::GetCurrentProcessToken();
  // A first guess at the size; when it is too small the call reports the size needed and the loop
  // tries again with that.
  std::vector<std::uint8_t> buf(50);
  while (true) {
    DWORD needed = 0;
    if (::GetTokenInformation(token, TokenUser, buf.data(), static_cast<DWORD>(buf.size()), &needed)) break;
    DWORD err = ::GetLastError();
    // A reported size that is no larger than the buffer would repeat the same call forever, so it
    // counts as a failure.
    if (err != ERROR_INSUFFICIENT_BUFFER || needed <= buf.size()) return Fail(Error::FromWin32("", err));
    buf.resize(needed);
  }
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buf.data());
  PSID sid = user->User.Sid;
  if (sid == nullptr) return std::vector<std::uint8_t>();
  if (!::IsValidSid(sid)) return Fail(Error::FromWin32("", ERROR_INVALID_SID));
  // The SID lies inside buf, which ends with this function, so its bytes are copied out.
  const auto* bytes = static_cast<const std::uint8_t*>(sid);
  return std::vector<std::uint8_t>(bytes, bytes + ::GetLengthSid(sid));
}

Result<std::vector<std::uint8_t>> SystemSID() {
  PSID sid = nullptr;
  // S-1-5-18 is the well-known SID of the local system account. The call allocates the SID, so it
  // is copied and then released with LocalFree.
  if (!::ConvertStringSidToSidW(L"S-1-5-18", &sid)) return Fail(LastError());
  const auto* bytes = static_cast<const std::uint8_t*>(sid);
  std::vector<std::uint8_t> out(bytes, bytes + ::GetLengthSid(sid));
  ::LocalFree(sid);
  return out;
}

// Undoes the cast in CreateTemp. INVALID_HANDLE_VALUE is -1, which is why CloseFile can use -1 to
// mark a closed file.
HANDLE HandleOf(const detail::TempFile& f) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(f.handle)); }

}  // namespace

Result<std::vector<std::uint8_t>> OwnerOnlyACL() {
  auto user = ProcessUserSID();
  if (!user) return Fail(Errorf("get process user: %w", user.error()));
  auto system = SystemSID();
  if (!system) return Fail(Errorf("get system SID: %w", system.error()));
  // An empty vector's data() need not be null, so the missing user is passed as an explicit null
  // for SidBytes to refuse.
  return NewProtectedACL(user->empty() ? nullptr : user->data(), system->data());
}

Result<void> RestrictOwnerOnly(const std::filesystem::path& path) {
  auto acl = OwnerOnlyACL();
  if (!acl) return Fail(acl.error());
  std::wstring wpath = path.wstring();
  // The PROTECTED flag cuts off entries inherited from the folder; without it they would apply
  // beside the two in the list. Owner, group and audit list are passed as null because their flags
  // are not set, and so stay as they are.
  DWORD rc = ::SetNamedSecurityInfoW(wpath.data(), SE_FILE_OBJECT,
                                     DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                     nullptr, reinterpret_cast<PACL>(acl->data()), nullptr);
  if (rc != ERROR_SUCCESS) return Fail(Errorf("set protected DACL: %w", Error::FromWin32("", rc)));
  return {};
}

namespace detail {

Result<TempFile> CreateTemp(const std::filesystem::path& dir) {
  std::random_device seed;
  std::mt19937_64 rng((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
  std::uniform_int_distribution<std::uint32_t> digits;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::filesystem::path p = dir / Format(".tavrin-%d", digits(rng));
    // CREATE_NEW fails when the name exists, so no existing file is opened or cut short. A share
    // mode of 0 keeps other programs from opening the file for reading or writing while this
    // handle is open.
    HANDLE h = ::CreateFileW(p.wstring().c_str(), GENERIC_READ | GENERIC_WRITE | WRITE_DAC, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return TempFile{p, static_cast<long long>(reinterpret_cast<intptr_t>(h))};
    DWORD err = ::GetLastError();
    // Only a taken name is worth another random number; other errors are returned at once.
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS)
      return Fail(Error::FromWin32(Format("open %s", (dir / ".tavrin-*").string()), err));
  }
  return Fail(Error::FromCode(Format("open %s", (dir / ".tavrin-*").string()),
                              std::make_error_code(std::errc::file_exists)));
}

Result<void> SetMode(TempFile& f, Mode mode) {
  // Windows keeps only "read-only" of the permission bits.
  FILE_BASIC_INFO info{};
  // The current values are read first because the later call writes the whole structure back,
  // timestamps included.
  if (!::GetFileInformationByHandleEx(HandleOf(f), FileBasicInfo, &info, sizeof info)) return Fail(LastError());
  // Only the owner's write bit counts: 0600 clears the read-only attribute, 0400 sets it. The open
  // handle keeps its write access, so WriteAll still works after read-only is set.
  if (mode & 0200) {
    info.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  } else {
    info.FileAttributes |= FILE_ATTRIBUTE_READONLY;
  }
  // Windows takes 0 as "leave the attributes unchanged", so clearing the last attribute would have
  // no effect without FILE_ATTRIBUTE_NORMAL.
  if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(HandleOf(f), FileBasicInfo, &info, sizeof info)) return Fail(LastError());
  return {};
}

Result<void> WriteAll(TempFile& f, std::string_view data) {
  while (!data.empty()) {
    // WriteFile takes a 32-bit count, so larger data goes out in pieces of at most 1 GiB; 2.5 GiB
    // takes at least three calls.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(HandleOf(f), data.data(), chunk, &written, nullptr)) return Fail(LastError());
    data.remove_prefix(written);
  }
  return {};
}

// Flushes the content to the disk before AtomicReplaceFile gives it the target's name.
Result<void> SyncFile(TempFile& f) {
  if (!::FlushFileBuffers(HandleOf(f))) return Fail(LastError());
  return {};
}

Result<void> CloseFile(TempFile& f) {
  if (f.handle == -1) return {};
  HANDLE h = HandleOf(f);
  // Marked closed before the attempt, so TempGuard's later call does nothing, even when
  // CloseHandle fails.
  f.handle = -1;
  if (!::CloseHandle(h)) return Fail(Error::FromWin32(Format("close %s", f.path.string()), ::GetLastError()));
  return {};
}

StatOutcome StatPath(const std::filesystem::path& path) {
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  if (ec || st.type() == std::filesystem::file_type::not_found) {
    // status() can report a missing file by type alone. AtomicWriteFile looks at the code to tell
    // a new file from a failed check, so one is filled in.
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return StatOutcome{false, 0, ec};
  }
  return StatOutcome{true, static_cast<Mode>(st.permissions()) & 0777, {}};
}

Result<std::filesystem::path> RealPath(const std::filesystem::path& path) {
  std::error_code ec;
  // canonical() needs the path to exist. The error code goes into the Error because
  // EvalSymlinkTarget reads it back to recognise a missing path or a dangling link.
  auto p = std::filesystem::canonical(path, ec);
  if (ec) return Fail(Error::FromCode("", ec));
  return p;
}

// Windows keeps an open file from being deleted, and a killed writer's
// file is rare enough there to be left alone.
void RemoveStaleTemps(const std::filesystem::path&) {}

}  // namespace detail
}  // namespace tavrin::fsutil
