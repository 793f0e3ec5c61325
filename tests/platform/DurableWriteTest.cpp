/*
 * Tests durable writes that go through prefixed temporary files. A DurableFileGroup gathers files
 * and commits them without replacing existing names. WriteNewFile does the same for a single file.
 * RemoveTempFiles clears leftovers but spares any file a writer holds under flock. A scoped sync
 * override injects failures. Further tests check CopyNoReplace, FindFirstFile and AppendLocked.
 */
#include "platform/DurableWrite.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/FileOps.h"
#include "support/TestEnv.h"

using namespace platform;

namespace {

// Stands in for the sync call and reports EIO for every descriptor, so any commit through it
// fails.
int FailSync(int) { return EIO; }

// Sorted, so comparisons do not depend on directory order.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const DirEntry& e : ListDirectory(dir)) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(DurableWrite, GroupCommitsEachFileWithoutReplacingAndLeavesNoTemporaryFile) {
  testenv::TempDir dir;
  const std::string folder = dir.path() + "/";
  testenv::WriteFile(folder + "taken", "older");
  {
    DurableFileGroup group(folder, ".tmp-");
    // The embedded NUL keeps 7 bytes. With "newer" that makes Bytes() 7 + 5 = 12.
    ASSERT_EQ(group.Add(folder + "a", std::string("one\0two", 7)), 0);
    ASSERT_EQ(group.Add(folder + "taken", "newer"), 0);
    EXPECT_TRUE(group.Holds(folder + "a"));
    EXPECT_EQ(group.Count(), 2u);
    EXPECT_EQ(group.Bytes(), 12);
    // One result per added file, in order: "a" is written, while "taken" already exists and is not
    // replaced, giving EEXIST.
    EXPECT_EQ(group.Commit(), (std::vector<int>{0, EEXIST}));
    EXPECT_EQ(group.Count(), 0u);
    // Never committed: removed when the group goes.
    ASSERT_EQ(group.Add(folder + "b", "lost"), 0);
  }
  EXPECT_EQ(testenv::ReadFile(folder + "a"), std::string("one\0two", 7));
  EXPECT_EQ(testenv::ReadFile(folder + "taken"), "older");
  // Only the two named files remain: the temporary file of the uncommitted "b" is gone.
  EXPECT_EQ(Names(folder), (std::vector<std::string>{"a", "taken"}));
}

TEST(DurableWrite, AFailedSyncLeavesNothingBehindAndTheOverrideRestoresItself) {
  testenv::TempDir dir;
  const std::string folder = dir.path() + "/";
  {
    // The override lasts only for this block; the writes after it use the real sync again.
    ScopedSyncFunction failing(FailSync);
    DurableFileGroup group(folder, ".tmp-");
    ASSERT_EQ(group.Add(folder + "a", "data"), 0);
    EXPECT_EQ(group.Commit(), (std::vector<int>{EIO}));
    EXPECT_EQ(WriteNewFile(folder, ".tmp-", folder + "b", "data"), EIO);
  }
  // A failed sync leaves neither the target nor its temporary file.
  EXPECT_TRUE(Names(folder).empty());
  EXPECT_EQ(WriteNewFile(folder, ".tmp-", folder + "b", "data"), 0);
  EXPECT_EQ(WriteNewFile(folder, ".tmp-", folder + "b", "other"), EEXIST);
  EXPECT_EQ(testenv::ReadFile(folder + "b"), "data");
}

TEST(DurableWrite, RemoveTempFilesTakesOnlyThePrefixAndNoLiveWritersFile) {
  testenv::TempDir dir;
  const std::string folder = dir.path() + "/";
  // The unlocked leftover is removed, the flocked one stays, and "1.mail" lacks the prefix.
  testenv::WriteFile(folder + ".tmp-Ab12cd", "half");
  testenv::WriteFile(folder + ".tmp-Live01", "being written");
  testenv::WriteFile(folder + "1.mail", "whole");
  // A writer holds its file under flock while it writes.
  const UniqueFd live = OpenFile(folder + ".tmp-Live01", O_RDONLY);
  ASSERT_TRUE(live.ok());
  // flock needs no write access, so a read-only descriptor can hold the exclusive lock.
  ASSERT_EQ(::flock(live.get(), LOCK_EX), 0);
  RemoveTempFiles(folder, ".tmp-");
  EXPECT_EQ(Names(folder), (std::vector<std::string>{".tmp-Live01", "1.mail"}));
}

// A run that cleans the folder while another still writes into it (two
// starts at once, or one that runs without the single-instance lock).
TEST(DurableWrite, ACleanUpInAnotherProcessNeverTakesAFileBeingWritten) {
  testenv::TempDir dir;
  const std::string folder = dir.path() + "/";
  constexpr int kFiles = 300;
  int done[2];
  ASSERT_EQ(::pipe(done), 0);
  const pid_t cleaner = ::fork();
  // The child cleans in a loop until a byte arrives: the non-blocking read fails while the pipe is
  // empty, and alarm kills it after 120 s.
  if (cleaner == 0) {
    ::close(done[1]);
    ::alarm(120);
    ::fcntl(done[0], F_SETFL, O_NONBLOCK);
    char c;
    while (::read(done[0], &c, 1) < 0) RemoveTempFiles(folder, ".tmp-");
    ::_exit(0);
  }
  ::close(done[0]);
  int failed = 0;
  for (int n = 0; n < kFiles; ++n) {
    const std::string path = folder + std::to_string(n) + ".mail";
    // Odd n goes through WriteNewFile and even n through a group of one, so both paths meet the
    // cleaner.
    if (n % 2)
      failed += WriteNewFile(folder, ".tmp-", path, "single " + std::to_string(n)) != 0;
    else {
      DurableFileGroup group(folder, ".tmp-");
      failed += group.Add(path, "grouped " + std::to_string(n)) != 0;
      for (const int err : group.Commit()) failed += err != 0;
    }
  }
  // This byte ends the child's loop.
  ASSERT_EQ(::write(done[1], "x", 1), 1);
  ::close(done[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(cleaner, &status, 0), cleaner);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(failed, 0);
  // All 300 files arrived, and no temporary file is left.
  EXPECT_EQ(Names(folder).size(), static_cast<size_t>(kFiles));
}

TEST(FileOps, CopyNoReplaceKeepsTheTargetAndRefusesLinksWhenAsked) {
  testenv::TempDir dir;
  testenv::WriteFile(dir / "a", "mail");
  ASSERT_EQ(::symlink((dir / "a").c_str(), (dir / "link").c_str()), 0);
  // The last argument refuses a link as source; the copy gets mode 0600.
  EXPECT_EQ(CopyNoReplace(dir / "a", dir / "b", 0600, true), 0);
  EXPECT_EQ(testenv::ReadFile(dir / "b"), "mail");
  EXPECT_EQ(FileSize(dir / "b"), 4);
  EXPECT_EQ(CopyNoReplace(dir / "a", dir / "b"), EEXIST);
  // With that refusal, a link source gives ELOOP and creates nothing. Without it, the link is
  // followed.
  EXPECT_EQ(CopyNoReplace(dir / "link", dir / "c", 0600, true), ELOOP);
  EXPECT_FALSE(PathExists(dir / "c"));
  EXPECT_EQ(CopyNoReplace(dir / "link", dir / "c"), 0);
}

TEST(FileOps, FindFirstFileMatchesWildcardsInTheLastComponent) {
  testenv::TempDir dir;
  testenv::WriteFile(dir / "abc.mail", "12345");
  struct Row {
    const char* pattern;
    long long size;  // -1: nothing found
  } rows[] = {{"abc.mail", 5}, {"*.mail", 5}, {"a?c.*", 5}, {"*.send", -1}, {"abc", -1}};
  for (const Row& r : rows) {
    const std::optional<long long> found = FindFirstFile(dir / r.pattern);
    EXPECT_EQ(found ? *found : -1, r.size) << r.pattern;
  }
}

TEST(FileOps, AppendLockedWritesTheHeaderOnlyIntoAnEmptyFile) {
  testenv::TempDir dir;
  // Each pass opens the file again. The header goes in only while the file is empty, so it appears
  // once.
  for (const char* line : {"one\n", "two\n"}) {
    const UniqueFd fd = OpenFile(dir / "log", O_WRONLY | O_CREAT | O_APPEND);
    ASSERT_TRUE(fd.ok());
    EXPECT_EQ(AppendLocked(fd.get(), "#header\n", line), 0);
  }
  EXPECT_EQ(testenv::ReadFile(dir / "log"), "#header\none\ntwo\n");
}
