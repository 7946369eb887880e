// Stand-ins for the agent tools (and any other program found on PATH): small
// shell scripts (Windows: a small .exe, or a .cmd shim calling it as npm
// installs tools) that record how they were started and answer as told.
//
//   FakeToolOptions opts;  // (designated initializers trip -Wmissing-field-initializers)
//   opts.exitCode = 3;
//   opts.recordEnv = {"ANTHROPIC_BASE_URL"};
//   FakeTool claude("claude", opts);
//   ... run the launcher ...
//   EXPECT_EQ(claude.Args(), (std::vector<std::string>{"-p", "hello"}));
//   EXPECT_EQ(claude.Env().at("ANTHROPIC_BASE_URL"), gw.baseURL());
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "temp_home.hpp"

namespace tavrin::testsupport {

struct FakeToolOptions {
  int exitCode = 0;
  std::string stdoutText;  // printed as is (add "\n" yourself)
  std::string stderrText;
  // Environment variables whose value (or absence) is recorded.
  std::vector<std::string> recordEnv;
  // Pause before printing and exiting (its own output goes to /dev/null, so
  // a killed script leaves no process holding the caller's pipes).
  std::chrono::milliseconds sleep{0};
  // Shell commands run after recording, before the output (advanced use;
  // POSIX only).
  std::string extraScript;
  // Windows: name.cmd calling the tool, as npm installs agents there,
  // instead of name.exe. Ignored elsewhere.
  bool cmdShim = false;
  // Put the tool's folder in front of PATH (restored on destruction).
  // Off: the caller builds PATH from dir() itself.
  bool prependToPath = true;
};

// An executable `name` (Windows: name.exe or name.cmd) in a fresh temporary
// folder.
class FakeTool {
 public:
  FakeTool(std::string name, FakeToolOptions options = {});

  const std::string& name() const { return name_; }
  // The folder holding the tool.
  std::filesystem::path dir() const { return dir_.path(); }
  // The full path of what PATH finds.
  std::filesystem::path path() const { return path_; }

  // How many times it ran.
  int Runs() const;
  // The arguments of the last run, program name excluded (empty when it
  // never ran).
  std::vector<std::string> Args() const;
  // The recorded variables that were set in the last run (set but empty
  // counts as set).
  std::map<std::string, std::string> Env() const;

 private:
  std::string name_;
  TempDir dir_;
  std::filesystem::path path_;
  ScopedEnv pathEnv_;
};

}  // namespace tavrin::testsupport
