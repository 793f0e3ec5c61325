/*
 * Tests the walk below an open base folder and the one-name file operations relative to it. The
 * planted tree has links pointing outside the base. The tests check that no link is followed or
 * opened through, that relative paths must be plain, and how missing folders are created one at a
 * time and removed again.
 */
#include "platform/FolderBelow.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/TestEnv.h"

using namespace platform;

namespace {

// A base folder with a real subfolder, and links to a folder and a file
// outside it.
struct Planted {
  // base/link and base/real/link point at the outside folder, and base/file-link points at
  // outside/victim. The base is then held open as a descriptor.
  Planted() {
    MakeDirs(dir / "base/real/deeper");
    MakeDirs(dir / "outside");
    testenv::WriteFile(dir / "outside/victim", "victim");
    ::symlink((dir / "outside").c_str(), (dir / "base/link").c_str());
    ::symlink((dir / "outside").c_str(), (dir / "base/real/link").c_str());
    ::symlink((dir / "outside/victim").c_str(), (dir / "base/file-link").c_str());
    testenv::WriteFile(dir / "base/file", "file");
    base = OpenFolder(dir / "base");
  }
  // Declared before `base`, so the folder exists while the constructor runs and is removed only
  // after `base` closes.
  testenv::TempDir dir;
  UniqueFd base;
};

}  // namespace

TEST(FolderBelow, WalkNeverFollowsALink) {
  Planted p;
  ASSERT_TRUE(p.base.ok());
  // An empty path opens the base itself. A link anywhere on the path gives ELOOP, even with create
  // set. A regular file gives ENOTDIR. "..", a leading slash or an empty component give EINVAL.
  struct Row {
    const char* rel;
    bool create;
    int error;  // 0: opens
  } rows[] = {
      {"", false, 0},
      {"real/deeper", false, 0},
      {"link", false, ELOOP},
      {"link/sub", true, ELOOP},
      {"real/link", true, ELOOP},
      {"file-link", false, ELOOP},
      {"file", true, ENOTDIR},
      {"real/../link", false, EINVAL},
      {"/etc", false, EINVAL},
      {"real//deeper", false, EINVAL},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rel);
    // Reset so that a failure setting no errno shows as 0 instead of an earlier value.
    errno = 0;
    const UniqueFd folder = OpenFolderBelow(p.base.get(), row.rel, row.create);
    EXPECT_EQ(folder.ok() ? 0 : errno, row.error);
  }
  // Outside still holds only victim: no create went through a link.
  EXPECT_EQ(ListDirectory(p.dir / "outside").size(), 1u);
}

TEST(FolderBelow, CreatesMissingFoldersAndRemovesThemAgain) {
  Planted p;
  // Each folder is told before it is made; an answer ends the walk there.
  std::vector<std::string> told;
  // Records every folder it is told of and answers `answer` only for "real/a/b".
  const auto tell = [&told](int answer) {
    return [&told, answer](const std::string& rel) {
      told.push_back(rel);
      return rel == "real/a/b" ? answer : 0;
    };
  };
  errno = 0;
  // "real/a" is made, then the EIO answer for "real/a/b" stops the walk. That answer comes back in
  // errno, and "real/a" stays.
  EXPECT_FALSE(OpenFolderBelow(p.base.get(), "real/a/b", true, tell(EIO)).ok());
  EXPECT_EQ(errno, EIO);
  EXPECT_TRUE(IsDirectory(p.dir / "base/real/a"));
  EXPECT_FALSE(PathExists(p.dir / "base/real/a/b"));
  const UniqueFd folder = OpenFolderBelow(p.base.get(), "real/a/b", true, tell(0));
  ASSERT_TRUE(folder.ok());
  // The second walk finds "real/a" present and is not told of it again, so only "real/a/b" is
  // added. That makes three calls in all.
  EXPECT_EQ(told, (std::vector<std::string>{"real/a", "real/a/b", "real/a/b"}));
  EXPECT_TRUE(IsDirectory(p.dir / "base/real/a/b"));
  // The deepest folder is removed first.
  EXPECT_EQ(RemoveFolderBelow(p.base.get(), "real/a/b"), 0);
  EXPECT_EQ(RemoveFolderBelow(p.base.get(), "real/a"), 0);
  EXPECT_FALSE(PathExists(p.dir / "base/real/a"));
  // A link is no folder to remove, and nothing is removed behind it.
  EXPECT_EQ(RemoveFolderBelow(p.base.get(), "link"), ENOTDIR);
  // Fails without touching outside, as the next line checks.
  EXPECT_NE(RemoveFolderBelow(p.base.get(), "link/x"), 0);
  EXPECT_TRUE(PathExists(p.dir / "outside/victim"));
}

TEST(FolderBelow, FileOperationsTakeOneComponentAndStopAtLinks) {
  Planted p;
  const int base = p.base.get();
  // A link at the name is not opened through, but removed itself.
  EXPECT_FALSE(OpenFileAt(base, "file-link", O_WRONLY | O_TRUNC).ok());
  EXPECT_EQ(errno, ELOOP);
  // A name with a slash is refused before any lookup.
  EXPECT_FALSE(OpenFileAt(base, "link/victim", O_RDONLY).ok());
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(RemoveFileAt(base, "link/victim"), EINVAL);
  EXPECT_EQ(RemoveFileAt(base, "file-link"), 0);
  EXPECT_EQ(testenv::ReadFile(p.dir / "outside/victim"), "victim");

  FileStatus st;
  EXPECT_EQ(StatAt(base, "link", st), 0);
  EXPECT_TRUE(st.isLink);
  // A hard link, so "second" shares the inode of the original "file".
  EXPECT_EQ(LinkAt(base, "file", "second"), 0);
  EXPECT_EQ(LinkAt(base, "file", "second"), EEXIST);
  EXPECT_EQ(LinkAt(base, "link", "third"), 0);  // the link itself, not its folder
  EXPECT_EQ(StatAt(base, "third", st), 0);
  EXPECT_TRUE(st.isLink);
  testenv::WriteFile(p.dir / "base/new", "new");
  // Replaces "file". "second" still holds the old content because it is linked to the old inode.
  EXPECT_EQ(RenameAt(base, "new", "file"), 0);
  EXPECT_EQ(testenv::ReadFile(p.dir / "base/second"), "file");
  EXPECT_EQ(testenv::ReadFile(p.dir / "base/file"), "new");
}
