#include "platform/FileOps.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/TempFile.h"
#include "platform/WinError.h"
#include "support/TestEnv.h"

using namespace platform;

namespace {
// Every n-th flock call of this process is refused with ENOLCK after a
// short while, as a lock service that fails now and then does; 0 refuses
// none. Set only in forked children.
int g_refuseEvery = 0;
}  // namespace

extern "C" int flock(int fd, int operation) noexcept {
  static std::atomic<int> calls{0};
  if (g_refuseEvery > 0 && ++calls % g_refuseEvery == 0) {
    ::usleep(2000);
    errno = ENOLCK;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

TEST(FileOps, MoveNeverReplacesAnExistingTarget) {
  for (auto move : {MoveNoReplace, MoveNoReplaceUnsynced}) {
    testenv::TempDir dir;
    testenv::WriteFile(dir / "a.mail", "first");
    testenv::WriteFile(dir / "a.send", "older");
    EXPECT_EQ(move(dir / "a.mail", dir / "a.send"), EEXIST);
    EXPECT_EQ(testenv::ReadFile(dir / "a.send"), "older");
    EXPECT_EQ(testenv::ReadFile(dir / "a.mail"), "first");
    EXPECT_EQ(move(dir / "a.mail", dir / "b.send"), 0);
    EXPECT_FALSE(PathExists(dir / "a.mail"));
    EXPECT_EQ(testenv::ReadFile(dir / "b.send"), "first");
    EXPECT_EQ(move(dir / "missing", dir / "c"), ENOENT);
    EXPECT_EQ(FsyncDir(dir.path()), 0);
    EXPECT_EQ(FsyncDir(dir / "missing"), ENOENT);
  }
}

// A move that has to copy (another file system) keeps the file's times, as a
// rename does.
TEST(FileOps, AMoveThatCopiesKeepsTheModificationTime) {
  testenv::TempDir dir;
  const std::string from = "/dev/shm/fileops-move-" + std::to_string(::getpid());
  struct stat shm {};
  struct stat here {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.path().c_str(), &here) != 0 ||
      shm.st_dev == here.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  for (auto move : {MoveNoReplace, MoveNoReplaceUnsynced}) {
    testenv::WriteFile(from, "delivered");
    ASSERT_EQ(SetFileMTime(from, 1700000000), 0);
    const std::string to = dir / "a.send";
    ASSERT_EQ(move(from, to), 0);
    EXPECT_FALSE(PathExists(from));
    EXPECT_EQ(testenv::ReadFile(to), "delivered");
    struct stat st {};
    ASSERT_EQ(::stat(to.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1700000000);
    ASSERT_EQ(RemoveFile(to), 0);
  }
}

TEST(FileOps, AtomicWriteReplacesWholeFileWithOwnerOnlyMode) {
  testenv::TempDir dir;
  std::string path = dir / "cfg.xml";
  ASSERT_EQ(AtomicWriteFile(path, "one"), 0);
  ASSERT_EQ(AtomicWriteFile(path, std::string("two\0three", 9)), 0);
  EXPECT_EQ(testenv::ReadFile(path), std::string("two\0three", 9));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left behind.
  EXPECT_EQ(ListDirectory(dir.path()).size(), 1u);
  // A folder that does not exist: failure, nothing created.
  EXPECT_NE(AtomicWriteFile(dir / "none/cfg.xml", "x"), 0);
}

// A save killed before its rename leaves "<file>.tmp<16 hex>"; the next
// save of that file removes it and nothing else: names a user may give, the
// temporary file of a save still going on in another process, a FIFO, a
// link and a folder stay, and nothing blocks the save.
TEST(FileOps, AtomicWriteRemovesTheTemporaryFilesOfAKilledWriteOfTheSameFile) {
  testenv::TempDir dir;
  const std::string path = dir / "cfg.xml";
  ASSERT_EQ(AtomicWriteFile(path, "old"), 0);
  ASSERT_EQ(testenv::ExitCodeInChild([&] {
              SetFileProbeForTest([](const char* op, const std::string&) {
                if (std::string(op) == "rename") ::_exit(9);
                return 0;
              });
              return AtomicWriteFile(path, "killed");
            }),
            9);
  std::vector<std::string> killed;
  for (const DirEntry& e : ListDirectory(dir.path()))
    if (e.name != "cfg.xml") killed.push_back(e.name);
  ASSERT_EQ(killed.size(), 1u);
  EXPECT_EQ(testenv::ReadFile(dir / killed[0]), "killed");

  const std::vector<std::string> others = {
      "cfg.xml.tmp0123456789ABCDEF", "cfg.xml.tmp0123456789abcde", "cfg.xml.tmp0123456789abcdef0",
      "cfg.xml.bak0123456789abcdef", "other.xml.tmp0123456789abcdef", "cfg.xml.backup",
      "cfg.xml.sha256",              "cfg.xml.copy01",             "cfg.xml.check",
      "cfg.xml.tmp",                 "cfg.xml.tmp0123"};
  for (const std::string& name : others) testenv::WriteFile(dir / name, "not ours");
  testenv::WriteFile(dir / "cfg.xml.tmpfedcba9876543210", "another killed save");
  ASSERT_EQ(MakeDir(dir / "cfg.xml.tmp00000000000000aa"), 0);
  ASSERT_EQ(::mkfifo((dir / "cfg.xml.tmp00000000000000bb").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("cfg.xml.backup", (dir / "cfg.xml.tmp00000000000000cc").c_str()), 0);
  // A save under way in another process (the lock is the same across
  // processes and across open files of one).
  TempFile live;
  ASSERT_EQ(live.Create(path, 0600), 0);
  ASSERT_EQ(WriteAll(live.fd(), "live", 4), 0);

  ASSERT_EQ(testenv::ExitCodeInChild([&] { return AtomicWriteFile(path, "new"); }, 20), 0);
  EXPECT_EQ(testenv::ReadFile(path), "new");
  EXPECT_FALSE(PathExists(dir / killed[0]));
  EXPECT_FALSE(PathExists(dir / "cfg.xml.tmpfedcba9876543210"));
  for (const std::string& name : others) EXPECT_EQ(testenv::ReadFile(dir / name), "not ours") << name;
  EXPECT_TRUE(IsDirectory(dir / "cfg.xml.tmp00000000000000aa"));
  FileStatus st;
  EXPECT_EQ(StatLink(dir / "cfg.xml.tmp00000000000000bb", st), 0);
  EXPECT_FALSE(st.isFile || st.isLink || st.isDir);
  EXPECT_TRUE(IsSymlink(dir / "cfg.xml.tmp00000000000000cc"));
  EXPECT_EQ(testenv::ReadFile(live.path()), "live");
  EXPECT_EQ(live.Commit(), 0);
  EXPECT_EQ(testenv::ReadFile(path), "live");
}

// Two processes saving one file at once, as the console and an engine pass
// do with a side file: every save succeeds and the file is always one of
// them whole.
TEST(FileOps, TwoProcessesSavingOneFileAtOnceAllSucceed) {
  testenv::TempDir dir;
  const std::string path = dir / "links.xml";
  constexpr int kSaves = 300;
  const auto text = [](char writer, int n) {
    return std::string(3000, writer) + "#" + std::to_string(n) + "\n";
  };
  const auto saver = [&](char writer) {
    return [&, writer] {
      int failed = 0;
      for (int n = 0; n < kSaves; ++n) failed += AtomicWriteFile(path, text(writer, n)) != 0;
      return failed > 99 ? 99 : failed;
    };
  };
  EXPECT_EQ(testenv::ExitCodesTogether({saver('a'), saver('b')}, 120), (std::vector<int>{0, 0}))
      << "failed saves";
  const std::string last = testenv::ReadFile(path);
  EXPECT_TRUE(last == text('a', kSaves - 1) || last == text('b', kSaves - 1)) << last.size();
  EXPECT_EQ(ListDirectory(dir.path()).size(), 1u);
}

// Where no lock can be taken (flock fails, as on NFS without a lock
// service), the writer fails and leaves the lock file it made: another
// writer may hold it by now. The next writer that holds it removes it; a
// user's file at that name stays.
TEST(WriterLock, ALockThatCannotBeTakenLeavesItsFileToTheNextHolder) {
  testenv::TempDir dir;
  const std::string target = dir / "a.zip";
  const std::string lock = target + ".tmplock";
  for (const bool usersFile : {false, true}) {
    SCOPED_TRACE(usersFile ? "a user's file at the name" : "no file at the name");
    if (usersFile) testenv::WriteFile(lock, "mine");
    const int code =
        testenv::ExitCodeWithoutLocks([&] { return WriterLock().Acquire(target, 1000); });
    REQUIRE_PEER(code != testenv::kNoLockFilter, "a seccomp filter that makes flock fail");
    EXPECT_EQ(code, ENOLCK);
    EXPECT_TRUE(IsRegularFile(lock));
    {
      WriterLock next;
      EXPECT_EQ(next.Acquire(target, 1000), 0);
    }
    EXPECT_EQ(PathExists(lock), usersFile);
  }
  EXPECT_EQ(testenv::ReadFile(lock), "mine");
}

// Another user's lock file that this user may only read still locks on a
// local disk, and stays.
TEST(WriterLock, ALockFileThatTheUserMayOnlyReadLocksAndStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
  testenv::TempDir dir;
  const std::string target = dir / "a.zip";
  const std::string lock = target + ".tmplock";
  ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
  testenv::WriteFile(lock, "");
  ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
  EXPECT_EQ(testenv::ExitCodeInChild([&] {
              if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                return 100;
              WriterLock writer;
              return writer.Acquire(target, 1000);
            }),
            0);
  EXPECT_TRUE(IsRegularFile(lock));
}

// Holders that take the lock and let it go as fast as they can: a writer
// whose exclusive create finds the lock file and whose open of it then finds
// none looks again, and every take succeeds.
TEST(WriterLock, AWriterTakesTheLockWhenItsHolderLetsGoBetweenTheTwoOpens) {
  testenv::TempDir dir;
  const std::string target = dir / "a.zip";
  const std::string lock = target + ".tmplock";
  const long long end = SteadyMillis() + 1000;
  const auto holder = [&] {
    while (SteadyMillis() < end) {
      const UniqueFd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      if (fd.ok() && ::flock(fd.get(), LOCK_EX) == 0) ::unlink(lock.c_str());
    }
    return 0;
  };
  const auto writer = [&] {
    int takes = 0;
    for (; SteadyMillis() < end; ++takes)
      if (const int err = WriterLock().Acquire(target, 10000)) return err;
    return takes > 0 ? 0 : 255;
  };
  EXPECT_EQ(testenv::ExitCodesTogether({holder, holder, writer, writer}, 60),
            (std::vector<int>{0, 0, 0, 0}));
  EXPECT_FALSE(PathExists(lock));
}

// Writers of one file at once, with some of their lock calls refused: a
// writer whose lock was refused leaves the lock file to the next holder, so
// never do two hold the lock at once, and the last holder leaves no file.
TEST(WriterLock, WritersWithSomeLockCallsRefusedNeverHoldItTogether) {
  testenv::TempDir dir;
  const std::string target = dir / "a.zip";
  // Shared by the writers' processes: how many hold the lock now, and how
  // often one took it while another held it.
  void* shared = ::mmap(nullptr, 2 * sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* holders = new (shared) std::atomic<int>(0);
  auto* doubles = new (holders + 1) std::atomic<int>(0);
  constexpr int kHolds = 100;
  const auto writer = [&](int refuseEvery) {
    return [&, refuseEvery] {
      g_refuseEvery = refuseEvery;
      int holds = 0;
      for (int tries = 0; holds < kHolds && tries < 20 * kHolds; ++tries) {
        WriterLock lock;
        const int err = lock.Acquire(target, 30000);
        if (err == ENOLCK) continue;
        if (err) return 100;
        if (holders->fetch_add(1) != 0) doubles->fetch_add(1);
        ::usleep(1000);
        holders->fetch_sub(1);
        ++holds;
      }
      return holds == kHolds ? 0 : 101;
    };
  };
  EXPECT_EQ(testenv::ExitCodesTogether(
                {writer(3), writer(4), writer(5), writer(7), writer(0), writer(0)}, 300),
            (std::vector<int>(6, 0)));
  EXPECT_EQ(doubles->load(), 0) << "times two writers held the lock at once";
  EXPECT_FALSE(PathExists(target + ".tmplock"));
  ::munmap(shared, 2 * sizeof(std::atomic<int>));
}

TEST(FileOps, ReplaceExtensionTouchesOnlyTheFinalExtension) {
  struct Row {
    const char* in;
    const char* ext;
    const char* out;
  } rows[] = {
      {"x.mailstore/a.mail", ".send", "x.mailstore/a.send"},
      {"/d/a.b.mail", ".send", "/d/a.b.send"},
      {"x.dir/noext", ".send", "x.dir/noext.send"},
  };
  for (const auto& r : rows) EXPECT_EQ(ReplaceExtension(r.in, r.ext), r.out) << r.in;
}

TEST(FileOps, ListDirectoryAndMakeDirs) {
  testenv::TempDir dir;
  ASSERT_EQ(MakeDirs(dir / "a/b/c"), 0);
  testenv::WriteFile(dir / "a/f.txt", "12345");
  auto entries = ListDirectory(dir / "a");
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& e : entries) {
    if (e.name == "b")
      EXPECT_TRUE(e.isDir);
    else {
      EXPECT_EQ(e.name, "f.txt");
      EXPECT_TRUE(e.isFile);
      EXPECT_EQ(e.size, 5);
    }
  }
  EXPECT_EQ(FileSize(dir / "a/f.txt"), 5);
  EXPECT_EQ(FileMTime(dir / "nope"), static_cast<std::time_t>(-1));
}

TEST(Clock, FixedSourceAndReset) {
  Clock::SetFixed(1000000000);
  EXPECT_EQ(Clock::NowT(), 1000000000);
  Clock::Reset();
  EXPECT_GT(Clock::NowT(), 1700000000);
}

TEST(WinError, MapsErrnoToWindowsNumbersAndText) {
  EXPECT_EQ(ErrnoToWinError(ECONNREFUSED, true), 10061u);
  EXPECT_EQ(ErrnoToWinError(ETIMEDOUT, true), 10060u);
  EXPECT_EQ(ErrnoToWinError(ENOENT), 2u);
  EXPECT_EQ(ErrnoToWinError(EINVAL), 87u);
  EXPECT_EQ(FormatWinError(10061),
            "10061 :No connection could be made because the target machine actively refused it.");
}
