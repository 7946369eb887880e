// Opening a URL in the user's browser: which openers to try on each system
// and running them without letting them read the terminal.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"
#include "base/error.hpp"
#include "base/os.hpp"

namespace tavrin::app {

// False in an SSH session (SSH_CONNECTION or SSH_TTY set in `vars`), where
// a browser would open on another machine.
bool ShouldOpenBrowser(const EnvMap& vars);

// One way of opening a URL: a program and its fixed arguments; the URL comes
// last.
struct BrowserOpener {
  std::string Program;
  std::vector<std::string> Args;
  bool operator==(const BrowserOpener&) const = default;
};

// The openers to try, in order, on system `os`: the command in BROWSER when
// the user set one, then the system's own, reading the variables through
// `lookup`.
std::vector<BrowserOpener> BrowserOpenersFor(OS os, const std::function<std::string(std::string_view)>& lookup);

// Opens `url` with the first opener that `SearchPathList` finds and that starts
// and does not fail within `wait`; one still running then has handed the URL
// on. BROWSER and the WSL markers are read from `vars`; the opener itself
// inherits the process's environment. Fails when no opener succeeded.
Result<void> OpenBrowser(const std::string& url, const EnvMap& vars,
                         const std::function<Result<std::filesystem::path>(std::string_view name)>& lookPath,
                         std::chrono::milliseconds wait);

}  // namespace tavrin::app
