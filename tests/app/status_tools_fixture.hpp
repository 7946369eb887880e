// Shared pieces of the tool inventory tests: the hooks guard, fake tool
// options and the fixtures.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/status_tools.hpp"
#include "support/fake_tool.hpp"
#include "support/temp_home.hpp"

namespace tavrin::app::statustest {

namespace stdfs = std::filesystem;
using testsupport::FakeTool;
using testsupport::FakeToolOptions;
using testsupport::TempDir;
using testsupport::TempHome;

inline const std::string kKey = "tvk_live_0123456789abcdefXYZ";

// Puts the process-wide hooks back after each test.
class HooksGuard {
 public:
  HooksGuard() : look_(toolLookPath), runner_(versionRunner), home_(toolHomeDir), timeout_(versionTimeout) {}
  ~HooksGuard() {
    toolLookPath = look_;
    versionRunner = runner_;
    toolHomeDir = home_;
    versionTimeout = timeout_;
  }

 private:
  ToolLookPathFunc look_;
  VersionRunnerFunc runner_;
  fs::HomeDirFunc home_;
  std::chrono::nanoseconds timeout_;
};

inline FakeToolOptions tool(std::string out, int exitCode = 0) {
  FakeToolOptions o;
  o.stdoutText = std::move(out);
  o.exitCode = exitCode;
  o.prependToPath = false;
  return o;
}

// The tool search limited to the given folders, so tools installed on the
// machine never show up.
inline ToolLookPathFunc searchOnly(const std::vector<const FakeTool*>& tools) {
  std::string list;
  for (const FakeTool* t : tools) list += (list.empty() ? "" : std::string(1, testsupport::kPathListSeparator)) + t->dir().string();
  return [list](const std::string& name) { return fs::LookPath(name, list); };
}

inline const toolStatus& row(const std::vector<toolStatus>& rows, std::string_view name) {
  for (const toolStatus& r : rows)
    if (r.Name == name) return r;
  throw std::runtime_error("no row " + std::string(name));
}

class RunVersionCommandTest : public ::testing::Test {
 protected:
  TempDir tmp_;
};

class ToolVersionsTest : public ::testing::Test {
 protected:
  HooksGuard hooks_;
};

class ConfiguredTest : public ::testing::Test {
 protected:
  TempHome home_;
  HooksGuard hooks_;
  stdfs::path file(const std::string& rel, const std::string& data) { return home_.WriteFile(rel, data); }
};

class CollectToolsTest : public ::testing::Test {
 protected:
  TempHome home_;
  HooksGuard hooks_;
};

}  // namespace tavrin::app::statustest
