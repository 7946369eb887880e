/*
 * Exercises AtomicWriteFile on real files in temporary folders: the modes it gives, the links it
 * follows, the errors it reports and the leftovers it clears away. Most tests write once, then
 * compare the content and mode on disk and use StrayTemps to see that no temporary file remains.
 * The failure tests provoke an error at one stage, such as resolving, opening, writing or
 * replacing, and recognise that stage by the first word of the message.
 */
#include "fsutil/atomic.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_home.hpp"

namespace tavrin::fsutil {
namespace {

namespace stdfs = std::filesystem;
using testsupport::TempDir;

// Every ".tavrin-*" file left anywhere under `root`.
std::vector<std::string> StrayTemps(const stdfs::path& root) {
  std::vector<std::string> found;
  for (const auto& e : stdfs::recursive_directory_iterator(root))
    if (e.path().filename().string().starts_with(".tavrin-")) found.push_back(e.path().string());
  return found;
}

TEST(AtomicWriteFile, CreatesMissingFoldersOwnerOnlyAndTheFileWithTheRequestedMode) {
  TempDir dir;
  stdfs::path target = dir / "a/b/creds.json";
  ASSERT_TRUE(AtomicWriteFile(target, "secret", 0600));
  EXPECT_EQ(dir.ReadFile("a/b/creds.json"), "secret");
  EXPECT_EQ(testsupport::ModeOf(target), 0600u);
  EXPECT_EQ(testsupport::ModeOf(dir / "a"), 0700u);
  EXPECT_EQ(testsupport::ModeOf(dir / "a/b"), 0700u);

  ASSERT_TRUE(AtomicWriteFile(dir / "open.txt", "x", 0644));
  EXPECT_EQ(testsupport::ModeOf(dir / "open.txt"), 0644u);
  EXPECT_TRUE(StrayTemps(dir.path()).empty());
}

TEST(AtomicWriteFile, ExistingModeIsKeptButNeverWiderThanAnOwnerOnlyRequest) {
  // The existing mode wins over the requested one, except that a request without group and other
  // bits strips those bits from it. So 0755 with a request of 0600 becomes 0700: the owner's
  // execute bit stays, and the rest goes.
  struct Case {
    unsigned existing, requested, want;
  };
  for (Case c : {Case{0644, 0600, 0600}, Case{0600, 0644, 0600}, Case{0640, 0644, 0640},
                 Case{0755, 0600, 0700}, Case{0400, 0600, 0400}}) {
    SCOPED_TRACE(testing::Message() << std::oct << c.existing << " requested " << c.requested);
    TempDir dir;
    stdfs::path target = dir.WriteFile("f", "old", c.existing);
    ASSERT_TRUE(AtomicWriteFile(target, "new", c.requested));
    EXPECT_EQ(dir.ReadFile("f"), "new");
    EXPECT_EQ(testsupport::ModeOf(target), c.want);
  }
}

TEST(AtomicWriteFile, WritesThroughASymlinkAndKeepsTheLink) {
  TempDir dir;
  stdfs::path real = dir.WriteFile("store/real.json", "old", 0600);
  stdfs::create_directories(dir / "cfg");
  stdfs::create_symlink("../store/real.json", dir / "cfg/link.json");

  ASSERT_TRUE(AtomicWriteFile(dir / "cfg/link.json", "new", 0600));
  // Renaming a new file over the link's own path would have turned the link into a regular file
  // and left the old content in store.
  EXPECT_TRUE(stdfs::is_symlink(dir / "cfg/link.json"));
  EXPECT_EQ(dir.ReadFile("store/real.json"), "new");
  EXPECT_TRUE(StrayTemps(dir.path()).empty());
}

TEST(AtomicWriteFile, DanglingRelativeSymlinkCreatesTheFileAtItsDestination) {
  TempDir dir;
  stdfs::create_directories(dir / "cfg");
  stdfs::create_directories(dir / "store");
  stdfs::create_symlink("../store/new.json", dir / "cfg/link.json");

  ASSERT_TRUE(AtomicWriteFile(dir / "cfg/link.json", "fresh", 0600));
  EXPECT_TRUE(stdfs::is_symlink(dir / "cfg/link.json"));
  EXPECT_EQ(dir.ReadFile("store/new.json"), "fresh");
  EXPECT_EQ(testsupport::ModeOf(dir / "store/new.json"), 0600u);

  // The link's destination folder does not exist yet: it is made.
  stdfs::create_symlink("missing/deeper.json", dir / "cfg/link2.json");
  ASSERT_TRUE(AtomicWriteFile(dir / "cfg/link2.json", "deep", 0600));
  // A relative link counts from the folder that holds the link, here cfg, not from the working
  // directory.
  EXPECT_EQ(dir.ReadFile("cfg/missing/deeper.json"), "deep");
}

TEST(EvalSymlinkTarget, ResolvesLinksAndLeavesNewPathsAlone) {
  TempDir dir;
  // The temporary folder may itself be reached through a link, so resolved results are compared
  // with its canonical path.
  stdfs::path real = stdfs::canonical(dir.path());
  dir.WriteFile("real/f", "x");
  stdfs::create_directory_symlink("real", dir / "alias");
  EXPECT_EQ(EvalSymlinkTarget(dir / "alias/f").value(), real / "real/f");
  // Nothing exists at this path, so it comes back as given, without the canonical root.
  EXPECT_EQ(EvalSymlinkTarget(dir / "nothing/here").value(), dir / "nothing/here");

  stdfs::create_symlink("alias/g", dir / "dangling");
  // The last part, g, does not exist, yet the alias folder on the way to it is still resolved:
  // dangling leads to alias/g, and that to real/g.
  EXPECT_EQ(EvalSymlinkTarget(dir / "dangling").value(), real / "real/g");
}

TEST(AtomicWriteFile, SymlinkLoopFailsToResolve) {
  TempDir dir;
  stdfs::create_symlink("b", dir / "a");
  stdfs::create_symlink("a", dir / "b");
  auto r = AtomicWriteFile(dir / "a", "x", 0600);
  ASSERT_FALSE(r);
  // The message names the path the caller passed, since a loop has no resolved path to show.
  EXPECT_TRUE(r.error().message().starts_with("resolve " + (dir / "a").string() + ": "))
      << r.error().message();
  EXPECT_TRUE(StrayTemps(dir.path()).empty());
}

TEST(AtomicWriteFile, FailuresLeaveTheOldFileAndNoTemporaryFile) {
  // Replacing fails when the target is a folder.
  {
    TempDir dir;
    stdfs::create_directories(dir / "target");
    auto r = AtomicWriteFile(dir / "target", "x", 0600);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("replace " + stdfs::canonical(dir / "target").string() + ": "))
        << r.error().message();
    EXPECT_TRUE(StrayTemps(dir.path()).empty());
  }
  // Writing fails half-way: the file-size limit stops the write after 4 bytes.
  {
    TempDir dir;
    stdfs::path target = dir.WriteFile("f", "previous", 0600);
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // SIGXFSZ ends the process by default. With the signal ignored, the write that passes the
    // limit returns an error instead.
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, so an unprivileged process may raise it again. Limit and
    // handler apply to the whole process and are put back before the first assertion, which could
    // leave the test early.
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = AtomicWriteFile(target, "much longer than four bytes", 0600);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("write " + stdfs::canonical(target).string() + ": "))
        << r.error().message();
    EXPECT_EQ(dir.ReadFile("f"), "previous");
    EXPECT_TRUE(StrayTemps(dir.path()).empty());
  }
  // A file stands where a folder should be.
  {
    TempDir dir;
    dir.WriteFile("blocker", "x");
    auto r = AtomicWriteFile(dir / "blocker/f", "x", 0600);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "resolve " + (dir / "blocker/f").string() + ": Not a directory");
    EXPECT_EQ(dir.ReadFile("blocker"), "x");
    EXPECT_TRUE(StrayTemps(dir.path()).empty());
  }
}

TEST(AtomicWriteFile, UnwritableFolderFailsCleanly) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  TempDir dir;
  stdfs::path target = dir.WriteFile("ro/f", "previous", 0600);
  // Read and execute permission still let the old file be found, but without write permission no
  // new entry can be made in the folder.
  stdfs::permissions(dir / "ro", stdfs::perms::owner_read | stdfs::perms::owner_exec);
  auto r = AtomicWriteFile(target, "new", 0600);
  // Permissions return before the assertions, so that the folder can be cleaned up even when one
  // of them ends the test.
  stdfs::permissions(dir / "ro", stdfs::perms::owner_all);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("open ")) << r.error().message();
  EXPECT_EQ(dir.ReadFile("ro/f"), "previous");
  EXPECT_TRUE(StrayTemps(dir.path()).empty());
}


TEST(AtomicWriteFile, RemovesOnlyTheQuietUnheldTempFilesOfKilledWriters) {
  TempDir dir;
  auto makeTemp = [&](const char* name, int ageSeconds) {
    stdfs::path p = dir.WriteFile(name, "secret", 0600);
    // Both timestamps are set back by the given age, so a file can look an hour old without any
    // waiting.
    struct timespec times[2] = {{::time(nullptr) - ageSeconds, 0}, {::time(nullptr) - ageSeconds, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    return p;
  };
  stdfs::path stale = makeTemp(".tavrin-123", 3600);
  stdfs::path fresh = makeTemp(".tavrin-456", 0);
  stdfs::path held = makeTemp(".tavrin-789", 3600);
  // This one is old and unlocked like the stale file, but its suffix is not a number, so it must
  // survive.
  stdfs::path other = makeTemp(".tavrin-notmine", 3600);
  // A live writer holds its file locked for as long as it has it open.
  int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A flock lock belongs to the open file description, so it also conflicts with a separate open
  // of the same file in this process. The descriptor therefore stays open until the write is done.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);

  // The clean-up is a side effect of an ordinary write into the same folder.
  ASSERT_TRUE(AtomicWriteFile(dir / "credentials.json", "{}", 0600));
  ::close(fd);
  EXPECT_FALSE(stdfs::exists(stale));
  EXPECT_TRUE(stdfs::exists(fresh));
  EXPECT_TRUE(stdfs::exists(held));
  EXPECT_TRUE(stdfs::exists(other));
  EXPECT_EQ(dir.ReadFile("credentials.json"), "{}");
}

}  // namespace
}  // namespace tavrin::fsutil
