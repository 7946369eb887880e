// The atomic replace on Windows: MoveFileExW with replace-existing and
// write-through, looked up in kernel32.dll the first time it is needed.
// Another program that has the target open for a moment (a virus scanner,
// an indexer, an editor, a reader that does not share deletion) makes it
// fail with access denied or a sharing violation; it is tried again for up
// to two seconds before the write gives up, the old file untouched.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "fsutil/atomic.hpp"

namespace tavrin::fsutil {
namespace {

using MoveFileExWFn = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, DWORD);

constexpr DWORD kReplaceExisting = 1;  // MOVEFILE_REPLACE_EXISTING
constexpr DWORD kWriteThrough = 8;     // MOVEFILE_WRITE_THROUGH
constexpr std::chrono::milliseconds kBusyRetryFor{2000};
constexpr std::chrono::milliseconds kBusyPauseMax{50};

MoveFileExWFn MoveFileExW() {
  static const MoveFileExWFn fn = [] {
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
Result<std::wstring> Wide(const std::filesystem::path& p) {
  std::wstring w = p.wstring();
  if (w.find(L'\0') != std::wstring::npos)
    return Fail(Error::FromCode("", std::make_error_code(std::errc::invalid_argument)));
  return w;
}

}  // namespace

Result<void> AtomicReplaceFile(const std::filesystem::path& tmp, const std::filesystem::path& target) {
  auto from = Wide(tmp);
  if (!from) return Fail(from.error());
  auto to = Wide(target);
  if (!to) return Fail(to.error());
  MoveFileExWFn move = MoveFileExW();
  if (move == nullptr)
    return Fail(Error::FromWin32("", ERROR_PROC_NOT_FOUND));
  const auto deadline = std::chrono::steady_clock::now() + kBusyRetryFor;
  std::chrono::milliseconds pause{2};
  while (!move(from->c_str(), to->c_str(), kReplaceExisting | kWriteThrough)) {
    const DWORD err = ::GetLastError();
    if (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) return Fail(Error::FromWin32("", err));
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return Fail(Error::FromWin32("the file stayed in use by another program for 2 seconds", err));
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, kBusyPauseMax);
  }
  return {};
}

}  // namespace tavrin::fsutil
