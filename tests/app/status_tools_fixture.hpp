// Shared pieces of the tool inventory tests: fake tool options, a search
// limited to fake tools, and the fixtures.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/status_tools.hpp"
#include "support/fake_tool.hpp"
#include "support/temp_home.hpp"
#include "support/test_env.hpp"

namespace tavrin::app::statustest {

namespace stdfs = std::filesystem;
using testsupport::FakeTool;
using testsupport::FakeToolOptions;
using testsupport::TempDir;
using testsupport::TestEnv;

inline const std::string kKey = "tvk_live_0123456789abcdefXYZ";

inline FakeToolOptions Tool(std::string out, int exitCode = 0) {
  FakeToolOptions o;
  o.stdoutText = std::move(out);
  o.exitCode = exitCode;
  o.prependToPath = false;
  return o;
}

// The tool search limited to the given folders, so tools installed on the
// machine never show up.
inline auto SearchOnly(const std::vector<const FakeTool*>& tools) {
  std::string list;
  for (const FakeTool* t : tools) list += (list.empty() ? "" : std::string(1, testsupport::kPathListSeparator)) + t->dir().string();
  return [list](std::string_view name) { return fs::LookPath(name, list); };
}

inline const ToolStatus& Row(const std::vector<ToolStatus>& rows, std::string_view name) {
  for (const ToolStatus& r : rows)
    if (r.name == name) return r;
  throw std::runtime_error("no row " + std::string(name));
}

class RunVersionCommandTest : public ::testing::Test {
 protected:
  TempDir tmp_;
};

// A home folder of its own, handed to the configuration checks.
class ConfiguredTest : public ::testing::Test {
 protected:
  TempDir home_;
  fs::HomeDirFunc homeDir_ = [this] { return Result<stdfs::path>(home_.path()); };
  stdfs::path file(const std::string& rel, const std::string& data) { return home_.WriteFile(rel, data); }
};

class CollectToolsTest : public ::testing::Test {
 protected:
  TestEnv t;
};

}  // namespace tavrin::app::statustest
