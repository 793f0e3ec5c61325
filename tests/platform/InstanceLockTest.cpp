/*
 * Tests the single-instance lock. It checks where DefaultPath puts the lock for root and for other
 * users, and that a second holder is refused without a reason. Acquire also refuses any lock file
 * or folder that another user could write, own or swap. Such refusals carry a reason of the form
 * "the lock file <path> <why>". AsServiceUser runs a check in a forked child as the service
 * account and sends its text back through a pipe.
 */
#include "platform/InstanceLock.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/FileOps.h"
#include "platform/WinError.h"
#include "support/TestEnv.h"

using namespace platform;

namespace {

// A service account: user 65534 when the tests run as root, else the
// tests' own user.
unsigned ServiceUser() { return ::geteuid() == 0 ? 65534 : ::geteuid(); }

// Runs `body` in a child process of ServiceUser() and returns what it
// returned ("" when the child could not become that user).
std::string AsServiceUser(const std::function<std::string()>& body) {
  // The pipe carries the child's text back to the parent.
  int out[2];
  if (::pipe(out) != 0) return "";
  const pid_t pid = ::fork();
  // Groups are dropped and the gid set before setuid, since after setuid a non-root process can no
  // longer change them. A failure exits with nothing written.
  if (pid == 0) {
    ::close(out[0]);
    const unsigned user = ServiceUser();
    if (::geteuid() != user &&
        (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0))
      ::_exit(1);
    const std::string text = body();
    // _exit skips the exit handlers and test teardown that the child shares with the parent.
    const bool written = ::write(out[1], text.data(), text.size()) == ssize_t(text.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(out[1]);
  std::string text;
  char buf[512];
  // Reads until EOF, which comes once the child exits and its write end closes.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  ::close(out[0]);
  // If fork failed, the parent's write end is already closed, so the read above got EOF at once
  // and "" is returned.
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return text;
}

}  // namespace

TEST(InstanceLock, SecondHolderIsRefused) {
  testenv::TempDir root;
  const std::string path = InstanceLock::DefaultPath(root / "data/");
  InstanceLock first, second;
  // The "-" shows that Acquire clears the reason on success. A refusal because of a live holder
  // also leaves it empty.
  std::string why = "-";
  ASSERT_TRUE(first.Acquire(path, &why));
  EXPECT_EQ(why, "");
  EXPECT_FALSE(second.Acquire(path, &why));
  EXPECT_EQ(why, "");
  first.Release();
  EXPECT_TRUE(second.Acquire(path));
}

TEST(InstanceLock, LiesWhereOnlyItsUserCreatesFilesAndTakesNoFileOfAnother) {
  testenv::TempDir root;
  const unsigned user = ::geteuid();
  const std::string data = root / "data/";
  // For root the lock goes into a run folder beside the data folder; any other user locks in the
  // data folder itself.
  EXPECT_EQ(InstanceLock::DefaultPath(data),
            user == 0 ? root / "run/QuorvexTrovanix8.lock" : data + "QuorvexTrovanix8.lock");
  struct Row {
    const char* name;
    unsigned folderMode, fileMode, owner;  // fileMode 0: no file yet
    const char* why;                       // empty: taken
  };
  const std::vector<Row> rows = {
      {"a new file in a folder of its own", 0700, 0, user, ""},
      {"a sticky folder everybody may write to", 01777, 0, user,
       "lies in a folder that other users can write to"},
      {"a file others may open", 0755, 0644, user, "can be opened by other users"},
      {"a file of another user", 0755, 0600, 65534, "belongs to user 65534"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Only root can chown a file to another owner. Elsewhere the row is skipped, but under CI that
    // counts as a failure.
    if (row.owner != user && user != 0) {  // only root gives a file away
      if (testenv::UnderCi()) ADD_FAILURE() << "needs root";
      continue;
    }
    const std::string folder = root / row.name;
    ASSERT_EQ(MakeDirs(folder), 0);
    ::chmod(folder.c_str(), row.folderMode);
    const std::string path = folder + "/lock";
    if (row.fileMode) {
      testenv::WriteFile(path, "");
      ::chmod(path.c_str(), row.fileMode);
      ASSERT_EQ(::chown(path.c_str(), row.owner, row.owner), 0);
    }
    InstanceLock lock;
    std::string why;
    // An empty expected reason means the lock must be taken.
    EXPECT_EQ(lock.Acquire(path, &why), *row.why == 0);
    EXPECT_EQ(why, *row.why ? "the lock file " + path + " " + row.why : "");
  }
}

// A service account or a cron job has no runtime folder: the lock lies in
// the data folder, the same file whether a runtime folder exists or not,
// and no other user can give it a file or a folder to lock.
TEST(InstanceLock, AUserOtherThanRootLocksInItsOwnDataFolder) {
  testenv::TempDir root;
  const unsigned user = ServiceUser();
  const unsigned other = 65533;
  struct Row {
    const char* name;
    unsigned folderOwner, folderMode;  // folderMode 0: no data folder yet
    std::function<void(const std::string& lock)> plant;
    std::string why;  // empty: taken
  };
  // The file is made and its mode set before it is given away, while the test process can still
  // change it.
  const auto file = [](unsigned owner, unsigned mode) {
    return [owner, mode](const std::string& lock) {
      testenv::WriteFile(lock, "");
      EXPECT_EQ(::chmod(lock.c_str(), mode), 0);
      EXPECT_EQ(::chown(lock.c_str(), owner, owner), 0);
    };
  };
  const std::vector<Row> rows = {
      {"a data folder not made yet", user, 0, nullptr, ""},
      {"a data folder of its own", user, 0700, nullptr, ""},
      {"the file of an earlier start", user, 0700, file(user, 0600), ""},
      {"a data folder its group may write to", user, 0770, nullptr,
       "lies in a folder that other users can write to"},
      {"a data folder of another user", other, 0777, nullptr,
       "lies in a folder that other users can write to"},
      {"a file of another user", user, 0700, file(other, 0666),
       "belongs to user " + std::to_string(other)},
      {"a file others may open", user, 0700, file(user, 0644), "can be opened by other users"},
      {"a FIFO", user, 0700,
       [user](const std::string& lock) {
         EXPECT_EQ(::mkfifo(lock.c_str(), 0600), 0);
         EXPECT_EQ(::chown(lock.c_str(), user, user), 0);
       },
       "is no file"},
      {"a link to a file of its own", user, 0700,
       [&](const std::string& lock) {
         file(user, 0600)(lock + ".real");
         EXPECT_EQ(::symlink((lock + ".real").c_str(), lock.c_str()), 0);
       },
       "cannot be opened: " + FormatWinError(ErrnoToWinError(ELOOP))},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Rows whose folder or lock file must belong to another user need root to set that up.
    const bool givenAway = row.folderOwner != user || row.why.find("belongs") == 0;
    if (givenAway && ::geteuid() != 0) {  // only root gives a file away
      if (testenv::UnderCi()) ADD_FAILURE() << "needs root";
      continue;
    }
    // Each row gets its own home owned by the service user, so a missing data folder can be
    // created by that user.
    const std::string home = root / std::to_string(++n);
    const std::string data = home + "/data/";
    const std::string lock = data + "QuorvexTrovanix8.lock";
    ASSERT_EQ(MakeDirs(home), 0);
    ASSERT_EQ(::chown(home.c_str(), user, user), 0);
    if (row.folderMode) {
      ASSERT_EQ(MakeDir(data), 0);
      // Planted before the data folder's owner and mode change, while the test process can still
      // write there.
      if (row.plant) row.plant(lock);
      ASSERT_EQ(::chown(data.c_str(), row.folderOwner, row.folderOwner), 0);
      ASSERT_EQ(::chmod(data.c_str(), row.folderMode), 0);
    }
    // While the lock is held, a second start of the same user is refused
    // without a reason to log.
    const std::string result = AsServiceUser([&] {
      const std::string path = InstanceLock::DefaultPath(data);
      InstanceLock first, second;
      std::string why, secondWhy;
      const bool took = first.Acquire(path, &why);
      const bool tookAgain = second.Acquire(path, &secondWhy);
      return path + (took ? " taken" : " refused") + (tookAgain ? " twice" : "") +
             (took && !secondWhy.empty() ? " (" + secondWhy + ")" : "") + "\n" + why;
    });
    // Expects a success without a second success and without a second reason, or else a refusal
    // with its reason.
    EXPECT_EQ(result, lock + (row.why.empty() ? " taken\n"
                                              : " refused\nthe lock file " + lock + " " + row.why));
    if (!row.why.empty()) continue;
    FileStatus st;
    // The lock file made is a regular file owned by the service user, with no group or other
    // permission bits.
    ASSERT_EQ(StatLink(lock, st), 0);
    EXPECT_TRUE(st.isFile);
    EXPECT_EQ(st.owner, user);
    EXPECT_EQ(st.mode & 077, 0u);
  }

  // A runtime folder that appears between two starts changes nothing.
  const std::string runtime = root / ("run/user/" + std::to_string(user));
  ASSERT_EQ(MakeDirs(runtime), 0);
  ASSERT_EQ(::chown(runtime.c_str(), user, user), 0);
  const std::string data = root / "1/data/";
  EXPECT_EQ(AsServiceUser([&] { return InstanceLock::DefaultPath(data); }),
            data + "QuorvexTrovanix8.lock");
}
