// The program behind FakeTool on Windows. It reads <its own name>.fake
// (base=, exit=, sleep=, env= lines), appends a line to <base>.runs, writes
// its arguments as the C runtime parsed them to <base>.args and the listed
// variables that are set to <base>.env (each entry followed by a NUL), then
// prints <base>.stdout and <base>.stderr as they are and exits as told.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The first call only measures and the second fills the string. Empty input returns early because
// the API treats a length of 0 as an error.
std::string Utf8(std::wstring_view w) {
  if (w.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring Wide(std::string_view s) {
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// A file that cannot be opened gives an empty string, so a missing .stdout or .stderr simply
// prints nothing.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Append(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::app);
  out << data;
}

// Binary mode keeps the C runtime from turning each "\n" into "\r\n".
void Put(FILE* f, const std::string& data) {
  _setmode(_fileno(f), _O_BINARY);
  std::fwrite(data.data(), 1, data.size(), f);
  std::fflush(f);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring self(32768, L'\0');
  // The call returns the length without the terminator, which trims the buffer to the actual path.
  self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  std::istringstream spec(Slurp(fs::path(self).replace_extension(".fake")));
  fs::path base;
  int exitCode = 0;
  unsigned long sleepMs = 0;
  std::vector<std::string> names;
  for (std::string line; std::getline(spec, line);) {
    // Splits at the first '=', so a value may itself contain one: "base=C:\a=b" gives C:\a=b. The
    // file is read in binary, so a carriage return would stay in the value.
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "base") base = fs::path(Wide(value));
    if (key == "exit") exitCode = std::stoi(value);
    if (key == "sleep") sleepMs = std::stoul(value);
    if (key == "env") names.push_back(value);
  }
  if (base.empty()) {
    std::fprintf(stderr, "fake tool: no .fake file beside the program\n");
    return 125;
  }
  // Adds the suffix to the whole base instead of replacing an extension: C:\t\git.1 becomes
  // C:\t\git.1.runs.
  auto file = [&](const char* ext) { return fs::path(base.wstring() + Wide(ext)); };

  Append(file(".runs"), "x\n");
  std::string args;
  // Every argument ends with a NUL, so empty ones survive: "a" and "" become a, NUL, NUL.
  for (int i = 1; i < argc; ++i) args += Utf8(argv[i]) + '\0';
  std::ofstream(file(".args"), std::ios::binary) << args;
  std::string env;
  for (const std::string& name : names) {
    std::wstring w = Wide(name);
    // With no buffer the call returns the size including the terminator: 4 for "abc", after which
    // the second call returns 3 and trims the string. A variable set to nothing is still listed,
    // as "NAME=".
    DWORD n = ::GetEnvironmentVariableW(w.c_str(), nullptr, 0);
    if (n == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) continue;
    std::wstring value(n, L'\0');
    value.resize(::GetEnvironmentVariableW(w.c_str(), value.data(), n));
    env += name + "=" + Utf8(value) + '\0';
  }
  std::ofstream(file(".env"), std::ios::binary) << env;

  // The records are written before the wait, so they exist even if the caller ends the program
  // during it.
  if (sleepMs > 0) ::Sleep(sleepMs);
  Put(stdout, Slurp(file(".stdout")));
  Put(stderr, Slurp(file(".stderr")));
  return exitCode;
}
