/*
 * Exercises the file helpers against real POSIX behaviour: permission bits, symlinks, FIFOs,
 * devices and the working directory. Environment lookups get their variables from a map, so
 * results do not depend on the machine's settings. The file tests work mostly in temporary folders
 * and compare both the message and the identity of the error, since callers rely on each. The PATH
 * tests share a fixture with two bin folders, and one of them changes the process-wide working
 * directory and has to put it back.
 */
#include "base/fs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_home.hpp"

namespace tavrin::fs {
namespace {

namespace stdfs = std::filesystem;
using testsupport::TempDir;

TEST(UserDirs, ConfigDirFollowsXdgThenHome) {
  struct Case {
    EnvMap env;
    std::string want;  // "" when an error is expected
  };
  // A relative XDG_CONFIG_HOME is passed over, not resolved: "relative/cfg" with HOME=/h gives
  // /h/.config, and with no HOME it is an error.
  for (const Case& c : std::vector<Case>{
           {{{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/h"}}, "/x/cfg"},
           {{{"XDG_CONFIG_HOME", "relative/cfg"}, {"HOME", "/h"}}, "/h/.config"},
           {{{"HOME", "/h"}}, "/h/.config"},
           {{{"XDG_CONFIG_HOME", "relative"}}, ""},
           {{}, ""},
       }) {
    auto r = UserConfigDir(&c.env);
    if (c.want.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "neither $XDG_CONFIG_HOME nor $HOME are defined");
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, c.want);
    }
  }
}

TEST(UserDirs, HomeDirIsHome) {
  EnvMap env{{"HOME", "/home/u"}};
  EXPECT_EQ(UserHomeDir(&env).value(), "/home/u");
  // An empty map must fail even though the test process itself may have HOME set.
  EnvMap none;
  auto r = UserHomeDir(&none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "$HOME is not defined");
}

class LookPathTest : public ::testing::Test {
 protected:
  TempDir dir;
  stdfs::path bin1 = dir / "bin1";
  stdfs::path bin2 = dir / "bin2";
  // "tool" is executable and exists only in bin1. "plain" is in both folders but can be run only
  // from bin2. "folder" has execute bits yet is a directory, so the bits alone must not make it a
  // match.
  void SetUp() override {
    dir.WriteFile("bin1/tool", "#!/bin/sh\n", 0755);
    dir.WriteFile("bin1/plain", "data", 0644);
    stdfs::create_directories(bin1 / "folder");
    ::chmod((bin1 / "folder").c_str(), 0755);
    dir.WriteFile("bin2/plain", "#!/bin/sh\n", 0700);
  }
};

TEST_F(LookPathTest, FindsTheFirstExecutableRegularFile) {
  std::string path = bin1.string() + ":" + bin2.string();
  EXPECT_EQ(LookPath("tool", path).value(), bin1 / "tool");
  // Not executable in bin1: the search goes on to bin2.
  EXPECT_EQ(LookPath("plain", path).value(), bin2 / "plain");
  // From an environment map, the process's PATH is not consulted.
  EXPECT_EQ(LookPath("plain", EnvMap{{"PATH", path}}).value(), bin2 / "plain");
  EXPECT_TRUE(LookPath("tool", EnvMap{}).error().is(ErrNotFound));

  // A directory, an absent name and an empty name all end in the same not-found error.
  for (const char* name : {"folder", "missing", ""}) {
    auto r = LookPath(name, bin1.string());
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(r.error().is(ErrNotFound));
    EXPECT_EQ(r.error().message(), "exec: \"" + std::string(name) + "\": executable file not found in $PATH");
  }
}

TEST_F(LookPathTest, RefusesAMatchFoundOnlyThroughARelativeEntry) {
  // The working directory belongs to the whole process. All lookups run before the first
  // assertion, so a failed ASSERT cannot return early and leave later tests in a temporary folder.
  stdfs::path old = stdfs::current_path();
  stdfs::current_path(dir.path());
  auto onlyRelative = LookPath("tool", "bin1");
  // An empty entry stands for the current directory. Here that is the parent of bin1, which holds
  // no tool, so the result is plain not-found; the same search from within bin1 gives ErrDot.
  auto emptyEntry = LookPath("tool", ":/nonexistent");
  stdfs::current_path(bin1);
  // An entirely empty path has no entries at all, so tool is not found even though it lies in the
  // current directory.
  auto noPath = LookPath("tool", "");
  auto emptyEntryHere = LookPath("tool", ":/nonexistent");
  stdfs::current_path(dir.path());
  // The relative match does not end the search: the absolute entry after it supplies the result.
  auto relativeThenAbsolute = LookPath("tool", "bin1:" + bin1.string());
  stdfs::current_path(old);

  ASSERT_FALSE(onlyRelative);
  EXPECT_TRUE(onlyRelative.error().is(ErrDot));
  EXPECT_EQ(onlyRelative.error().message(),
            "exec: \"tool\": cannot run executable found relative to current directory");
  ASSERT_FALSE(emptyEntry);
  EXPECT_TRUE(emptyEntry.error().is(ErrNotFound));
  ASSERT_FALSE(noPath);
  EXPECT_TRUE(noPath.error().is(ErrNotFound));
  ASSERT_FALSE(emptyEntryHere);
  EXPECT_TRUE(emptyEntryHere.error().is(ErrDot));
  EXPECT_EQ(relativeThenAbsolute.value(), bin1 / "tool");
}

TEST_F(LookPathTest, NameWithSlashIsCheckedDirectly) {
  EXPECT_EQ(LookPath((bin1 / "tool").string(), "").value(), bin1 / "tool");
  // A name with a slash skips the search: bin2 has a runnable "plain", but it is not tried, and
  // the error is the system's reason for the named file.
  auto plain = LookPath((bin1 / "plain").string(), bin2.string());
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message(), "exec: \"" + (bin1 / "plain").string() + "\": Permission denied");
  auto missing = LookPath((bin1 / "nope").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().IsNotExist());
}

TEST(ReadSettingsFile, ReadsRegularFilesAndRefusesEverythingElseWithoutWaiting) {
  TempDir dir;
  const stdfs::path file = dir.WriteFile("f.json", "{\"a\":1}");
  EXPECT_EQ(ReadSettingsFile(file).value(), "{\"a\":1}");
  // Symlinks are followed; what counts is the type of the target.
  stdfs::create_symlink(file, dir / "link.json");
  EXPECT_EQ(ReadSettingsFile(dir / "link.json").value(), "{\"a\":1}");
  EXPECT_EQ(ReadSettingsFile(dir.WriteFile("empty", "")).value(), "");

  auto missing = ReadSettingsFile(dir / "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().IsNotExist());

  // Nobody ever writes to the FIFO: an open that waited would hang here. One
  // with a writer attached must be refused all the same.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "busy-fifo").c_str(), 0600), 0);
  // The reading end has to be opened first: a non-blocking open for writing fails on a FIFO that
  // has no reader.
  const int reader = ::open((dir / "busy-fifo").c_str(), O_RDONLY | O_NONBLOCK);
  const int writer = ::open((dir / "busy-fifo").c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  // With bytes waiting, a read would succeed at once, so the refusal must come from the file's
  // type.
  ASSERT_EQ(::write(writer, "{}", 2), 2);
  stdfs::create_directory(dir / "folder");
  struct Case {
    stdfs::path path;
    std::string reason;
  };
  for (const Case& c : {Case{dir / "fifo", "not a regular file"}, Case{dir / "busy-fifo", "not a regular file"},
                        Case{"/dev/null", "not a regular file"}, Case{dir / "folder", "Is a directory"}}) {
    SCOPED_TRACE(c.path.string());
    auto r = ReadSettingsFile(c.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "open " + c.path.string() + ": " + c.reason);
    EXPECT_TRUE(r.error().is(ErrNotRegular));
    // Exactly one of the two payloads is present: either a system error code or a Refusal.
    ASSERT_NE(r.error().as<std::error_code>() != nullptr, r.error().as<Refusal>() != nullptr);
  }
  ::close(writer);
  ::close(reader);
}

// Callers name the file in front of the reason: the refusals' own
// "open <path>:" / "read <path>:" must not make it appear twice.
TEST(ReadSettingsFile, IfPresentNamesTheFileOnceAndTakesAMissingFileAsNone) {
  TempDir dir;
  // A missing file is a success without content, distinct from an existing empty file.
  EXPECT_EQ(ReadSettingsFileIfPresent(dir / "missing").value(), std::nullopt);
  EXPECT_EQ(ReadSettingsFileIfPresent(dir.WriteFile("a", "{}")).value(), std::optional<std::string>("{}"));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  stdfs::create_directory(dir / "folder");
  struct Case {
    stdfs::path path;
    std::uintmax_t limit;
    std::string want;
    const Error* cause;
  } cases[] = {
      {dir / "fifo", MaxSettingsFileBytes, "read " + (dir / "fifo").string() + ": not a regular file", &ErrNotRegular},
      {dir / "a", 1, "read " + (dir / "a").string() + ": file too large (2 bytes; the limit is 1 bytes)", &ErrTooLarge},
      {dir / "folder", MaxSettingsFileBytes,
       "read " + (dir / "folder").string() + ": open " + (dir / "folder").string() + ": Is a directory", &ErrNotRegular},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto r = ReadSettingsFileIfPresent(c.path, c.limit);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.want);
    EXPECT_TRUE(r.error().is(*c.cause));
  }
}

TEST(MkdirAll, CreatesAncestorsWithTheModeAndReportsBlockers) {
  TempDir dir;
  ASSERT_TRUE(MkdirAll(dir / "a/b/c", 0700));
  struct stat st {};
  // Every folder created on the way gets the mode, not just the last one.
  for (const char* rel : {"a", "a/b", "a/b/c"}) {
    ASSERT_EQ(::stat((dir / rel).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << rel;
  }
  EXPECT_TRUE(MkdirAll(dir / "a/b", 0700));  // already there

  dir.WriteFile("file", "x");
  auto r = MkdirAll(dir / "file/sub", 0700);
  ASSERT_FALSE(r);
  // The message names the ancestor that blocks the way, not the folder that was asked for.
  EXPECT_EQ(r.error().message(), "mkdir " + (dir / "file").string() + ": Not a directory");
}

TEST(StatAndRemove, ReportFileFactsAndMissingFiles) {
  TempDir dir;
  auto p = dir.WriteFile("f", "abc", 0640);
  auto fi = Stat(p).value();
  EXPECT_TRUE(fi.isRegular);
  // The mode holds the permission bits alone, without the file type bits.
  EXPECT_EQ(fi.mode, 0640u);
  EXPECT_EQ(fi.size, 3u);
  // The relative target is resolved from the link's own folder, so the working directory does not
  // matter.
  stdfs::create_symlink("f", dir / "l");
  EXPECT_TRUE(Lstat(dir / "l").value().isSymlink);
  EXPECT_TRUE(Stat(dir / "l").value().isRegular);

  // Only the file goes; the link stays behind, now dangling.
  ASSERT_TRUE(Remove(p));
  auto again = Remove(p);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().IsNotExist());
  EXPECT_TRUE(Stat(p).error().IsNotExist());
}

}  // namespace
}  // namespace tavrin::fs
