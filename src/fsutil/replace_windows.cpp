// The atomic replace on Windows: MoveFileExW with replace-existing and
// write-through, looked up in kernel32.dll the first time it is needed.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#include "fsutil/atomic.hpp"

namespace tavrin::fsutil {
namespace {

using MoveFileExWFn = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, DWORD);

constexpr DWORD kReplaceExisting = 1;  // MOVEFILE_REPLACE_EXISTING
constexpr DWORD kWriteThrough = 8;     // MOVEFILE_WRITE_THROUGH

MoveFileExWFn moveFileExW() {
  static MoveFileExWFn fn = [] {
    HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
    FARPROC proc = kernel32 ? ::GetProcAddress(kernel32, "MoveFileExW") : nullptr;
    // Through void(*)(), the one pointer type a function pointer may be cast
    // from without a warning about mismatched signatures.
    return reinterpret_cast<MoveFileExWFn>(reinterpret_cast<void (*)()>(proc));
  }();
  return fn;
}

// The UTF-16 form the system call needs; a NUL inside would silently cut
// the path short, so it is refused.
Result<std::wstring> wide(const std::filesystem::path& p) {
  std::wstring w = p.wstring();
  if (w.find(L'\0') != std::wstring::npos)
    return Fail(Error::FromCode("", std::make_error_code(std::errc::invalid_argument)));
  return w;
}

}  // namespace

Result<void> replaceFile(const std::filesystem::path& tmp, const std::filesystem::path& target) {
  auto from = wide(tmp);
  if (!from) return Fail(from.error());
  auto to = wide(target);
  if (!to) return Fail(to.error());
  MoveFileExWFn move = moveFileExW();
  if (move == nullptr)
    return Fail(Error::FromCode("", std::error_code(static_cast<int>(ERROR_PROC_NOT_FOUND), std::system_category())));
  if (!move(from->c_str(), to->c_str(), kReplaceExisting | kWriteThrough))
    return Fail(Error::FromCode("", std::error_code(static_cast<int>(::GetLastError()), std::system_category())));
  return {};
}

}  // namespace tavrin::fsutil
