/*
 * Compares the two ways of reading a file under a size limit. ReadFile silently cuts the content
 * at its cap, while ReadSettingsFile refuses a file that is too large, so a caller never takes
 * part of a settings file for the whole.
 */
#include "base/fs.hpp"

#include <gtest/gtest.h>

#include "support/temp_home.hpp"

namespace tavrin::fs {
namespace {

namespace stdfs = std::filesystem;
using testsupport::TempDir;

TEST(ReadFile, ReadsUpToTheCapAndReportsMissingFiles) {
  TempDir dir;
  auto p = dir.WriteFile("f", "0123456789");
  EXPECT_EQ(ReadFile(p).value(), "0123456789");
  EXPECT_EQ(ReadFile(p, 4).value(), "0123");
  // A cap of zero means read nothing, not read without limit.
  EXPECT_EQ(ReadFile(p, 0).value(), "");

  auto missing = ReadFile(dir / "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().IsNotExist());
  EXPECT_EQ(missing.error().message(), "open " + (dir / "nope").string() + ": No such file or directory");

  auto folder = ReadFile(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().message().starts_with("read ")) << folder.error().message();
}

TEST(ReadSettingsFile, RefusesAFileOverTheLimitBeforeReadingIt) {
  TempDir dir;
  const stdfs::path at = dir.WriteFile("at", "0123456789");
  // The limit is inclusive: ten bytes pass at 10 and are refused at 9.
  EXPECT_EQ(ReadSettingsFile(at, 10).value(), "0123456789");
  auto over = ReadSettingsFile(at, 9);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "read " + at.string() + ": file too large (10 bytes; the limit is 9 bytes)");
  EXPECT_TRUE(over.error().is(ErrTooLarge));
  ASSERT_NE(over.error().as<Refusal>(), nullptr);
  EXPECT_EQ(over.error().as<Refusal>()->reason, "file too large (10 bytes; the limit is 9 bytes)");

  // One byte over the default limit, sparse: refused by its size alone.
  const stdfs::path big = dir / "big.json";
  dir.WriteFile("big.json", "{");
  // 64 * 1024 * 1024 is 67108864, so the file is 67108865 bytes long.
  stdfs::resize_file(big, MaxSettingsFileBytes + 1);
  auto r = ReadSettingsFile(big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "read " + big.string() + ": file too large (67108865 bytes; the limit is 64 MiB)");
  EXPECT_EQ(stdfs::file_size(big), MaxSettingsFileBytes + 1);
}

}  // namespace
}  // namespace tavrin::fs
