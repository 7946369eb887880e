// Fake tools on Windows: a copy of tavrin_fake_tool.exe named after the
// tool, told what to do by a .fake file beside it, or a .cmd shim calling it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "fake_tool.hpp"

namespace tavrin::testsupport {

namespace fs = std::filesystem;

namespace {

// The program is built beside the test executables.
fs::path ProgramPath() {
  std::wstring buf(32768, L'\0');
  DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  return fs::path(buf).parent_path() / "tavrin_fake_tool.exe";
}

}  // namespace

FakeTool::FakeTool(std::string name, FakeToolOptions options) : name_(std::move(name)) {
  if (!options.extraScript.empty()) ADD_FAILURE() << "FakeTool " << name_ << ": extraScript needs a POSIX shell";
  const fs::path base = dir_.path() / ("." + name_);
  dir_.WriteFile("." + name_ + ".stdout", options.stdoutText);
  dir_.WriteFile("." + name_ + ".stderr", options.stderrText);

  // Behind a shim the program sits in a folder of its own, so PATH finds
  // only the .cmd file.
  fs::path exe = options.cmdShim ? dir_.path() / ".tool" / (name_ + ".exe") : dir_.path() / (name_ + ".exe");
  std::error_code ec;
  fs::create_directories(exe.parent_path(), ec);
  fs::copy_file(ProgramPath(), exe, fs::copy_options::overwrite_existing, ec);
  if (ec) ADD_FAILURE() << "copy " << ProgramPath() << " to " << exe << ": " << ec.message();
  std::string spec = "base=" + base.string() + "\n";
  spec += "exit=" + std::to_string(options.exitCode) + "\n";
  spec += "sleep=" + std::to_string(options.sleep.count()) + "\n";
  for (const std::string& v : options.recordEnv) spec += "env=" + v + "\n";
  dir_.WriteFile(fs::path(exe).replace_extension(".fake"), spec);

  if (options.cmdShim) {
    path_ = dir_.WriteFile(name_ + ".cmd", "@\"%~dp0.tool\\" + name_ + ".exe\" %*\r\n");
  } else {
    path_ = exe;
  }

  if (options.prependToPath) {
    const char* old = std::getenv("PATH");
    std::string path = dir_.path().string();
    if (old && *old) path += std::string(";") + old;
    pathEnv_.Set("PATH", path);
  }
}

}  // namespace tavrin::testsupport
