// libcurl on Windows is the libcurl-4.dll shipped beside tavrin.exe. It is
// loaded by its full path, and its own imports are searched for in its
// folder and System32 only: never the current folder or PATH, where anyone
// who can drop a file would get their code run with the user's credential.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "base/format.hpp"
#include "base/http_load.hpp"

namespace tavrin::http::detail {
namespace {

constexpr const wchar_t* kLibcurlDLL = L"libcurl-4.dll";

std::string WindowsMessage(DWORD code) {
  return std::error_code(static_cast<int>(code), std::system_category()).message();
}

// The folder of the running executable; empty if the system will not say.
std::filesystem::path ExecutableFolder() {
  std::wstring buf(MAX_PATH, L'\0');
  while (true) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf).parent_path();
    }
    // Cut short: try again with room to spare (long paths reach 32767).
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

Result<void*> OpenLibcurl() {
  std::filesystem::path beside = ExecutableFolder() / kLibcurlDLL;
  if (!beside.has_parent_path())
    return Fail(Errorf("load libcurl: cannot find the folder of tavrin.exe: %s", WindowsMessage(::GetLastError())));
  HMODULE lib = ::LoadLibraryExW(beside.wstring().c_str(), nullptr,
                                 LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!lib) {
    DWORD err = ::GetLastError();
    return Fail(Errorf("load libcurl: %s: %s", beside.string(), WindowsMessage(err)));
  }
  return reinterpret_cast<void*>(lib);
}

void* LibcurlSymbol(void* lib, const char* name) {
  FARPROC proc = ::GetProcAddress(static_cast<HMODULE>(lib), name);
  // Through void(*)(), the one function pointer type any other converts
  // from without a warning about mismatched signatures.
  return reinterpret_cast<void*>(reinterpret_cast<void (*)()>(proc));
}

}  // namespace tavrin::http::detail
