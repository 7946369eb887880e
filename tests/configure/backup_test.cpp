#include "configure/backup.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "base/fs.hpp"
#include "base/home.hpp"
#include "support/temp_home.hpp"

namespace tavrin::configure {
namespace {

namespace fs = std::filesystem;

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = std::make_unique<testsupport::TempDir>();
    dir_ = tmp_->path();
  }
  void TearDown() override { tmp_.reset(); }

  static void writeFile(const fs::path& p, const std::string& data) {
    std::ofstream(p, std::ios::binary) << data;
  }
  std::unique_ptr<testsupport::TempDir> tmp_;
  fs::path dir_;
};

TEST_F(BackupTest, MissingFileGivesNoBackup) {
  auto r = Backup(dir_ / "absent.json");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_TRUE(r->empty());
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(BackupTest, CopiesBytesOwnerOnlyUnderTimestampedName) {
  const fs::path file = dir_ / "config.json";
  const std::string bytes = "{\"a\": 1}\n// keep me\n\xff";
  writeFile(file, bytes);
  testsupport::SetMode(file, 0644);

  auto first = Backup(file);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  auto second = Backup(file);
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_NE(*first, *second);

  for (const fs::path& b : {*first, *second}) {
    SCOPED_TRACE(b.string());
    EXPECT_EQ(b.parent_path(), dir_);
    // config.json.bak.<nanoseconds>.<counter>
    const std::string name = b.filename().string();
    const std::string prefix = "config.json.bak.";
    ASSERT_EQ(name.rfind(prefix, 0), 0u);
    const std::string rest = name.substr(prefix.size());
    const auto dot = rest.find('.');
    ASSERT_NE(dot, std::string::npos);
    EXPECT_GE(dot, 18u);  // a current Unix time in nanoseconds has 19 digits
    EXPECT_EQ(rest.find_first_not_of("0123456789."), std::string::npos);
    EXPECT_EQ(rest.substr(dot + 1), "0");
    EXPECT_EQ(tavrin::fs::ReadFile(b).value_or(""), bytes);
    if (testsupport::kModeBits) {
      EXPECT_EQ(testsupport::ModeOf(b), 0600u);
    }
  }
  EXPECT_EQ(tavrin::fs::ReadFile(file).value_or(""), bytes);
}

TEST_F(BackupTest, Failures) {
  // A directory cannot be read as a file.
  fs::create_directory(dir_ / "sub");
  auto r = Backup(dir_ / "sub");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message().rfind("read " + (dir_ / "sub").string() + ": ", 0), 0u)
      << r.error().message();

  // A file whose backup name would pass the system's path-length limit: the
  // copy cannot be created, whoever runs the test.
  if (!testsupport::kPathMax4096) GTEST_SKIP() << "the path-length limit here is not PATH_MAX";
  fs::path deep = dir_;
  const std::string segment(200, 'd');
  while (deep.string().size() < 4096 - 220) deep /= segment;
  fs::create_directories(deep);
  fs::path file = deep / std::string(4096 - 12 - deep.string().size(), 'f');
  writeFile(file, "x");
  ASSERT_TRUE(fs::exists(file));
  r = Backup(file);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message().rfind("create backup: ", 0), 0u) << r.error().message();
}

TEST(ExpandHomeForConfiguration, Table) {
  const tavrin::fs::HomeDirFunc home = [] { return Result<fs::path>(fs::path("/home/u")); };
  struct Case {
    std::string in;
    std::string want;     // expanded path, when it succeeds
    std::string wantErr;  // error text, when it fails
  };
  const Case cases[] = {
      {"~", "/home/u", ""},
      {"~/", "/home/u", ""},
      {"~/.config/opencode/opencode.json", "/home/u/.config/opencode/opencode.json", ""},
      {"~/a//b/../c/", "/home/u/a/c", ""},
      // A rest that starts with more separators still stays below home.
      {"~//x", "/home/u/x", ""},
      {"~///etc/passwd", "/home/u/etc/passwd", ""},
      {"relative/path", "relative/path", ""},
      {"/abs/~/x", "/abs/~/x", ""},
      {"", "", "empty path"},
      {"~bob/x", "", "invalid home path: \"~bob/x\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = tavrin::fs::ExpandHome(c.in, tavrin::fs::TildeRule::kConfiguration, home);
    if (c.wantErr.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      // Windows joins with its own separator.
      EXPECT_EQ(r->generic_string(), c.want);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.wantErr);
    }
  }
}

TEST(ExpandHomeForConfiguration, HomeLookupFailure) {
  const Error cause("no home here");
  auto r = tavrin::fs::ExpandHome("~/x", tavrin::fs::TildeRule::kConfiguration, [&] { return Result<fs::path>(std::unexpected(cause)); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "home dir: no home here");
  EXPECT_TRUE(r.error().is(cause));
  // A path without "~" never asks for the home folder.
  EXPECT_TRUE(tavrin::fs::ExpandHome("x", tavrin::fs::TildeRule::kConfiguration, [&] { return Result<fs::path>(std::unexpected(cause)); }).has_value());
}

}  // namespace
}  // namespace tavrin::configure
