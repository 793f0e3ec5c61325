/*
 * Tests CArchiveManager, which lists mail files by age, packs files and folders into a ZIP archive
 * and removes the packed sources only after a close that wrote the archive. Each test makes files
 * under the fixture's data_ folder and its temporary dir_. It then drives a manager through Open
 * or Reopen, the Add calls and Close, reads the archive back with ziptest::ReadZip and checks
 * which sources remain. Removals asked for while adding wait for Close. LastCloseOk and the
 * receive log show how that close went, and a set m_bError makes Close discard the archive.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <fstream>

#include "ArchiveTestEnv.h"
#include "engine/ZipReader.h"
#include "engine/archive/ArchiveManager.h"
#include "platform/TempFile.h"

using archivetest::MakeFile;
using bvArchive::CAddInfo;
using bvArchive::CArchiveManager;
using testenv::LocalMoment;

namespace {

using ArchiveManagerTest = archivetest::ArchiveFixture;

}  // namespace

// now is fixed, so the ages are exact: half a day, 2, 3, 10 and 40 days. Mode 0 takes only the
// half-day file. Mode 1 adds the 3-day file and the 2-day file inside box.send, mode 2 adds the
// 10-day one, mode 3 the 40-day one, and mode 7 none of the files. q.mail never matches, the
// upper-case d10.SEND does, and deep.send in other/ is never listed.
TEST_F(ArchiveManagerTest, CollectSendFilesChoosesByAge) {
  const std::time_t now = LocalMoment(2024, 5, 20, 12, 0);
  const std::time_t day = 24 * 60 * 60;
  const std::string acc = data_ + "alpha";
  MakeFile(acc + "/h12.send", "a", now - day / 2);
  MakeFile(acc + "/d3.send", "bb", now - 3 * day);
  MakeFile(acc + "/d10.SEND", "ccc", now - 10 * day);
  MakeFile(acc + "/d40.send", "dddd", now - 40 * day);
  MakeFile(acc + "/q.mail", "e", now);
  MakeFile(acc + "/box.send/in.send", "f", now - 2 * day);
  MakeFile(acc + "/other/deep.send", "g", now);

  // Each row pairs a mode with the names it must yield, in listing order: the account's own files
  // by name, then the matching folder followed by what it holds.
  struct Row {
    int mode;
    std::vector<std::string> names;
  } rows[] = {
      {0, {"h12.send", "box.send"}},  // a matching folder is listed whatever its files' age
      {1, {"d3.send", "h12.send", "box.send", "in.send"}},
      {2, {"d10.SEND", "d3.send", "h12.send", "box.send", "in.send"}},
      {3, {"d10.SEND", "d3.send", "d40.send", "h12.send", "box.send", "in.send"}},
      {7, {"box.send"}},
  };
  for (const Row& row : rows) {
    CArchiveManager manager(app_);
    std::vector<CAddInfo> list;
    manager.CollectSendFiles(acc + "/", list, now, row.mode);
    std::vector<std::string> names;
    for (const CAddInfo& info : list) {
      // Only the last path part is compared, so the expectation does not depend on where the data
      // folder lies.
      names.push_back(info.m_strPath.substr(info.m_strPath.rfind('/') + 1));
      // A folder entry carries size 0; a file entry carries the size and modification time read
      // from the file itself.
      if (info.m_bFolder) {
        EXPECT_EQ(info.m_nSize, 0u);
      } else {
        EXPECT_EQ(info.m_nSize, static_cast<uint64_t>(platform::FileSize(info.m_strPath)));
        EXPECT_EQ(info.m_Time, platform::FileMTime(info.m_strPath));
      }
    }
    EXPECT_EQ(names, row.names) << "mode " << row.mode;
  }

  // With subfolders off, mode 3 yields just the four top-level .send files, because box.send and
  // in.send drop out; the path is given here without its trailing slash.
  CArchiveManager flat(app_);
  flat.m_Options.m_bIncludeSubfolders = 0;
  std::vector<CAddInfo> list;
  flat.CollectSendFiles(acc, list, now, 3);
  EXPECT_EQ(list.size(), 4u);
}

TEST_F(ArchiveManagerTest, AddFolderPacksMatchingFilesAndDeletesThemAfterClose) {
  // c.log1 shows that the extension must match whole, b.LOG that case does not matter, old/d.log
  // that subfolders are searched; entries keep data-folder-relative names such as Logs/old/d.log.
  MakeFile(data_ + "Logs/a.log", "first log\n");
  MakeFile(data_ + "Logs/b.LOG", "second\n");
  MakeFile(data_ + "Logs/c.log1", "not a log\n");
  MakeFile(data_ + "Logs/old/d.log", std::string(5000, 'x'));
  const std::string zip = dir_.path() + "/logs.zip";

  CArchiveManager manager(app_);
  // Open answers 1 on success and 0 on failure.
  ASSERT_EQ(manager.Open(zip), 1);
  manager.AddFolder(data_ + "Logs", "log", true);
  // Nothing is deleted before the archive is safely written.
  EXPECT_TRUE(platform::PathExists(data_ + "Logs/a.log"));
  EXPECT_EQ(manager.Close(), 0);
  EXPECT_TRUE(manager.LastCloseOk());

  bool ok = false;
  const auto entries = ziptest::ReadZip(zip, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(entries,
            (std::map<std::string, std::string>{{"Logs/a.log", "first log\n"},
                                                {"Logs/b.LOG", "second\n"},
                                                {"Logs/old/d.log", std::string(5000, 'x')}}));
  EXPECT_FALSE(platform::PathExists(data_ + "Logs/a.log"));
  EXPECT_FALSE(platform::PathExists(data_ + "Logs/b.LOG"));
  EXPECT_FALSE(platform::PathExists(data_ + "Logs/old/d.log"));
  EXPECT_TRUE(platform::PathExists(data_ + "Logs/c.log1"));
}

TEST_F(ArchiveManagerTest, StoredNamesAreRelativeAndNeverClimbOut) {
  MakeFile(data_ + "alpha/in.send", "inside");
  MakeFile(dir_.path() + "/outside.send", "outside");
  const std::string zip = dir_.path() + "/names.zip";

  CArchiveManager manager(app_);
  ASSERT_EQ(manager.Open(zip), 1);
  // A file inside the data folder whose name is the outside file's path.
  const std::string lookalike = data_ + dir_.path().substr(1) + "/outside.send";
  MakeFile(lookalike, "lookalike");
  EXPECT_TRUE(manager.AddFile(data_ + "alpha/in.send", 5, false));
  // The same file named through "." and ".." parts is refused, so no stored name carries such
  // parts.
  EXPECT_FALSE(manager.AddFile(data_ + "alpha/../alpha/./in.send", 5, false));
  // With the third argument true the file is removed after a good close, as the check of
  // outside.send below shows; the refused look-alike stays.
  EXPECT_TRUE(manager.AddFile(dir_.path() + "/outside.send", 0, true));
  EXPECT_FALSE(manager.AddFile(lookalike, 0, true));
  // The fourth argument adds the folder itself, stored as "alpha/".
  EXPECT_TRUE(manager.AddFile(data_ + "alpha", 0, false, true));
  // A missing file is refused without setting m_bError, so the archive is still written.
  EXPECT_FALSE(manager.AddFile(data_ + "alpha/missing.send", 5, false));
  EXPECT_FALSE(manager.m_bError);
  manager.Close();

  bool ok = false;
  const auto entries = ziptest::ReadZip(zip, &ok);
  ASSERT_TRUE(ok);
  // Three entries: alpha/in.send, the outside file and the folder entry alpha/.
  ASSERT_EQ(entries.size(), 3u);
  for (const auto& [name, bytes] : entries) {
    EXPECT_NE(name.front(), '/') << name;
    EXPECT_EQ(name.find(".."), std::string::npos) << name;
  }
  EXPECT_EQ(entries.at("alpha/in.send"), "inside");
  EXPECT_EQ(entries.at(dir_.path().substr(1) + "/outside.send"), "outside");
  EXPECT_EQ(entries.count("alpha/"), 1u);
  EXPECT_FALSE(platform::PathExists(dir_.path() + "/outside.send"));
  EXPECT_EQ(testenv::ReadFile(lookalike), "lookalike");  // refused, so kept
}

TEST_F(ArchiveManagerTest, ReopenAppendsToTheExistingArchive) {
  MakeFile(data_ + "a/one.send", "1");
  MakeFile(data_ + "a/two.send", "2");
  const std::string zip = dir_.path() + "/r.zip";
  {
    CArchiveManager manager(app_);
    ASSERT_EQ(manager.Open(zip), 1);
    ASSERT_TRUE(manager.AddFile(data_ + "a/one.send", 5, false));
  }  // the destructor closes normally
  CArchiveManager manager(app_);
  // Reopen keeps the entry the first manager wrote and adds the new one beside it.
  ASSERT_EQ(manager.Reopen(zip), 1);
  ASSERT_TRUE(manager.AddFile(data_ + "a/two.send", 9, false));
  manager.Close();
  EXPECT_EQ(ziptest::ReadZip(zip),
            (std::map<std::string, std::string>{{"a/one.send", "1"}, {"a/two.send", "2"}}));
}

TEST_F(ArchiveManagerTest, OpenFailsCleanlyWithALogLine) {
  CArchiveManager manager(app_);
  const std::string missing = dir_.path() + "/nofolder/x.zip";
  // A folder that does not exist makes Open fail and leaves the manager closed with m_bError
  // unset; the log line names the path.
  EXPECT_EQ(manager.Open(missing), 0);
  EXPECT_TRUE(manager.IsClosed());
  EXPECT_FALSE(manager.m_bError);
  EXPECT_NE(ReceiveLog().find("Archive Create new file failed on :" + missing + " "),
            std::string::npos);

  // Multi-volume archives are not offered.
  manager.m_Options.m_nVolumeMode = 1;
  // Volume mode 1 is refused before any file is made; Reset then clears it, so only the reopen
  // volume mode is set for the Reopen below.
  EXPECT_EQ(manager.Open(dir_.path() + "/vol.zip"), 0);
  EXPECT_FALSE(platform::PathExists(dir_.path() + "/vol.zip"));
  manager.m_Options.Reset();
  manager.m_Options.m_nReopenVolumeMode = 1;
  testenv::WriteFile(dir_.path() + "/old.zip", "x");
  EXPECT_EQ(manager.Reopen(dir_.path() + "/old.zip"), 0);
}

// Deletions wait for a successful close: an archive that cannot be written
// or is discarded costs no file.
TEST_F(ArchiveManagerTest, FailedOrDiscardedCloseDeletesNothing) {
  // Three ways a close can fail: the target folder is removed, a directory sits at the archive's
  // name, or m_bError is set as if adding had failed.
  enum Way { kFolderVanished, kDirectoryInTheWay, kErrorWhileAdding };
  for (Way way : {kFolderVanished, kDirectoryInTheWay, kErrorWhileAdding}) {
    // Each way gets a folder of its own, since the first way removes its folder.
    const std::string target = dir_.path() + "/target" + std::to_string(way);
    platform::MakeDirs(target);
    const std::string zip = target + "/a.zip";
    MakeFile(data_ + "Logs/keep.log", "precious\n");
    MakeFile(data_ + "box.send/m.send", "mail\n");

    CArchiveManager manager(app_);
    ASSERT_EQ(manager.Open(zip), 1);
    manager.AddFolder(data_ + "Logs", "log", true);
    ASSERT_TRUE(manager.AddFile(data_ + "box.send/m.send", 5, true));
    // The folder removal waits for the close like the file removals, and is dropped with them.
    manager.RemoveFolderAfterClose(data_ + "box.send");
    if (way == kFolderVanished) {
      ASSERT_EQ(std::system(("rm -rf '" + target + "'").c_str()), 0);
    } else if (way == kDirectoryInTheWay) {
      ASSERT_EQ(::mkdir(zip.c_str(), 0700), 0);
    } else {
      manager.m_bError = true;
    }
    manager.Close();

    EXPECT_FALSE(manager.LastCloseOk()) << way;
    // Close clears m_bError whatever the outcome.
    EXPECT_FALSE(manager.m_bError);
    EXPECT_EQ(testenv::ReadFile(data_ + "Logs/keep.log"), "precious\n") << way;
    EXPECT_EQ(testenv::ReadFile(data_ + "box.send/m.send"), "mail\n") << way;
    // In the directory way the directory stays at that name, so only a regular file is ruled out.
    EXPECT_FALSE(platform::IsRegularFile(zip)) << way;
  }
  // Between them the three ways log both a failed close and a discard.
  const std::string logs = ReceiveLog();
  EXPECT_NE(logs.find("Archive close failed on :"), std::string::npos);
  EXPECT_NE(logs.find("Archive discarded after an error :"), std::string::npos);
}

TEST_F(ArchiveManagerTest, DiscardLeavesAReopenedArchiveAsItWas) {
  MakeFile(data_ + "a/one.send", "1");
  MakeFile(data_ + "a/two.send", "2");
  const std::string zip = dir_.path() + "/d.zip";
  CArchiveManager manager(app_);
  ASSERT_EQ(manager.Open(zip), 1);
  ASSERT_TRUE(manager.AddFile(data_ + "a/one.send", 5, false));
  manager.Close();
  const std::string before = testenv::ReadFile(zip);

  // The archive is reopened, added to and discarded: its bytes match those read after the first
  // close, and two.send, marked for removal, stays.
  ASSERT_EQ(manager.Reopen(zip), 1);
  ASSERT_TRUE(manager.AddFile(data_ + "a/two.send", 5, true));
  manager.m_bError = true;
  manager.Close();
  EXPECT_EQ(testenv::ReadFile(zip), before);
  EXPECT_TRUE(platform::PathExists(data_ + "a/two.send"));
}

// A log file written to between adding and closing holds lines the archive
// does not: it must stay.
TEST_F(ArchiveManagerTest, FileChangedAfterAddingIsNotDeleted) {
  // The file is dated a minute back, so the append below changes its time as well as its size even
  // when both fall in one second; the close still succeeds, and only this file is kept.
  MakeFile(data_ + "Logs/busy.log", "line 1\n", std::time(nullptr) - 60);
  const std::string zip = dir_.path() + "/busy.zip";
  CArchiveManager manager(app_);
  ASSERT_EQ(manager.Open(zip), 1);
  manager.AddFolder(data_ + "Logs", "log", true);
  std::ofstream(data_ + "Logs/busy.log", std::ios::app) << "line 2\n";
  manager.Close();
  EXPECT_TRUE(manager.LastCloseOk());
  EXPECT_EQ(testenv::ReadFile(data_ + "Logs/busy.log"), "line 1\nline 2\n");
}

TEST_F(ArchiveManagerTest, AddFilesOfDayTakesTheLocalCalendarDayAcrossAMonthsEnd) {
  // One minute either side of midnight between January 31 and February 1, in local time.
  const std::time_t lastOfMonth = LocalMoment(2024, 1, 31, 23, 59);
  const std::time_t nextMonth = LocalMoment(2024, 2, 1, 0, 1);
  CAccounts* keeper = app_.m_Config.AddAccount("keeper");
  keeper->m_LEAVEMAIL = 1;
  app_.m_Config.AddAccount("plain");
  // With the database off, keeper's files are archived but kept.
  app_.m_Config.m_UseDatabase = 0;

  MakeFile(data_ + "plain/late.send", "late", lastOfMonth);
  MakeFile(data_ + "plain/early.send", "early", nextMonth);
  MakeFile(data_ + "plain/late.mail", "queued", lastOfMonth);
  // Dated at the very start of the day and inside a subfolder of the account, it still counts.
  MakeFile(data_ + "plain/BadEmails/x.send", "bad", LocalMoment(2024, 1, 31, 0, 0));
  MakeFile(data_ + "keeper/kept.send", "kept", LocalMoment(2024, 1, 31, 8, 0));

  const std::string zip = dir_.path() + "/day.zip";
  CArchiveManager manager(app_);
  ASSERT_EQ(manager.Open(zip), 1);
  // The day is named by its noon; the answer is the count taken, 3: late.send, x.send and
  // kept.send. early.send belongs to the next day and late.mail has the wrong extension.
  EXPECT_EQ(manager.AddFilesOfDay(data_, "send", LocalMoment(2024, 1, 31, 12, 0), true), 3);
  manager.Close();

  EXPECT_EQ(ziptest::ReadZip(zip),
            (std::map<std::string, std::string>{{"keeper/kept.send", "kept"},
                                                {"plain/BadEmails/x.send", "bad"},
                                                {"plain/late.send", "late"}}));
  EXPECT_FALSE(platform::PathExists(data_ + "plain/late.send"));
  EXPECT_FALSE(platform::PathExists(data_ + "plain/BadEmails/x.send"));
  // Without the database, the files of an account that leaves its mail on
  // the server are how the receive pass knows what it already fetched.
  EXPECT_TRUE(platform::PathExists(data_ + "keeper/kept.send"));
  EXPECT_TRUE(platform::PathExists(data_ + "plain/early.send"));
  EXPECT_TRUE(platform::PathExists(data_ + "plain/late.mail"));
}

// A killed write leaves its temporary copy of the archive (it holds mail)
// beside it; the next Open or Reopen of that archive removes exactly that.
// Names a user may give (also the old check file's and libzip's own
// temporary form, which cannot be told from a user's), another writer's
// temporary file while it is written, FIFOs and links stay, and none of
// them blocks or fails the write.
TEST_F(ArchiveManagerTest, TheNextWriteOfAnArchiveRemovesWhatAKilledWriteLeft) {
  MakeFile(data_ + "a/one.send", "1");
  enum Kind { kFile, kFifo, kLink };
  // round gives each case a folder of its own.
  int round = 0;
  for (const bool reopen : {false, true}) {
    for (const Kind checkKind : {kFile, kFifo, kLink}) {
      SCOPED_TRACE(std::string(reopen ? "reopen" : "open") + " check kind " +
                   std::to_string(checkKind));
      const std::string folder = dir_.path() + "/r" + std::to_string(++round) + "/";
      const std::string zip = folder + "a.zip";
      platform::MakeDirs(folder);
      // write answers 0 on success, or 1, 2 or 3 for the step that failed: open, add or close.
      const auto write = [&](bool killed, bool addToExisting) {
        if (killed) {
          // When killed, the probe ends the process at the rename of the temporary copy onto the
          // archive, after the copy is written; _exit runs no destructor, so nothing is tidied, as
          // after a real kill.
          platform::SetFileProbeForTest([&](const char* op, const std::string& path) {
            if (std::strcmp(op, "rename") == 0 && path.rfind(zip + ".tmp", 0) == 0) ::_exit(9);
            return 0;
          });
        }
        CArchiveManager manager(app_);
        if ((addToExisting ? manager.Reopen(zip) : manager.Open(zip)) != 1) return 1;
        if (!manager.AddFile(data_ + "a/one.send", 5, false)) return 2;
        manager.Close();
        return manager.LastCloseOk() ? 0 : 3;
      };
      // Reopen needs an existing archive, written first by a normal child.
      if (reopen) {
        ASSERT_EQ(testenv::ExitCodeInChild([&] { return write(false, false); }), 0);
      }
      // Exit code 9 shows the kill came at that rename.
      ASSERT_EQ(testenv::ExitCodeInChild([&] { return write(true, reopen); }), 9);
      std::vector<std::string> killed;
      for (const platform::DirEntry& e : platform::ListDirectory(folder))
        if (e.name.rfind("a.zip.tmp", 0) == 0 && e.name != "a.zip.tmplock") killed.push_back(e.name);
      ASSERT_EQ(killed.size(), 1u);

      // Names like the temporary form but not the writer's own, which the next write must leave as
      // they are.
      const std::vector<std::string> others = {
          "a.zip.backup", "a.zip.sha256", "a.zip.copy01",  "a.zip.w6qzgr",
          "a.zip.yG7Jm0", "a.zip.tmp",    "a.zip.tmp0123", "a.zip.tmp0123456789ABCDEF",
          "b.zip.tmp0123456789abcdef",    "a.zipXw6qzgr"};
      for (const std::string& name : others) MakeFile(folder + name, "not ours");
      MakeFile(folder + "outside.txt", "a user's file");
      const std::string check = folder + "a.zip.check";
      if (checkKind == kFile) MakeFile(check, "not ours");
      if (checkKind == kFifo) {
        ASSERT_EQ(::mkfifo(check.c_str(), 0600), 0);
      }
      if (checkKind == kLink) {
        ASSERT_EQ(::symlink("outside.txt", check.c_str()), 0);
      }
      // Entries with the writer's own temporary form that are not regular files (a FIFO, a link, a
      // directory), plus a temporary file open right now; all must stay.
      ASSERT_EQ(::mkfifo((zip + ".tmp00000000000000bb").c_str(), 0600), 0);
      ASSERT_EQ(::symlink("outside.txt", (zip + ".tmp00000000000000cc").c_str()), 0);
      platform::MakeDir(zip + ".tmp00000000000000aa");
      platform::TempFile live;
      ASSERT_EQ(live.Create(zip, 0600), 0);

      ASSERT_EQ(testenv::ExitCodeInChild([&] { return write(false, reopen); }, 20), 0);
      // Only the killed write's copy is gone, and the log names it.
      EXPECT_FALSE(platform::PathExists(folder + killed[0]));
      EXPECT_NE(ReceiveLog().find("Archive removed " + folder + killed[0] +
                                  " left by an interrupted write"),
                std::string::npos);
      for (const std::string& name : others)
        EXPECT_EQ(testenv::ReadFile(folder + name), "not ours") << name;
      platform::FileStatus st;
      // The check name keeps its kind: a file with its bytes, a FIFO, or a link whose target
      // outside.txt is untouched.
      ASSERT_EQ(platform::StatLink(check, st), 0);
      EXPECT_EQ(st.isFile, checkKind == kFile);
      EXPECT_EQ(st.isLink, checkKind == kLink);
      if (checkKind == kFile) {
        EXPECT_EQ(testenv::ReadFile(check), "not ours");
      }
      EXPECT_EQ(testenv::ReadFile(folder + "outside.txt"), "a user's file");
      EXPECT_TRUE(platform::IsSymlink(zip + ".tmp00000000000000cc"));
      ASSERT_EQ(platform::StatLink(zip + ".tmp00000000000000bb", st), 0);
      // The FIFO is still neither file, link nor folder.
      EXPECT_FALSE(st.isFile || st.isLink || st.isDir);
      EXPECT_TRUE(platform::IsDirectory(zip + ".tmp00000000000000aa"));
      EXPECT_TRUE(platform::IsRegularFile(live.path()));
      // The killed writer's empty lock file goes with the next write.
      EXPECT_FALSE(platform::PathExists(zip + ".tmplock"));
      bool ok = false;
      EXPECT_EQ(ziptest::ReadZip(zip, &ok), (std::map<std::string, std::string>{{"a/one.send", "1"}}));
      EXPECT_TRUE(ok);
    }
  }
}

// Two managers of one process on one archive: the second would wait for
// the first for ever, so it fails at once and the first writes as usual.
TEST_F(ArchiveManagerTest, ASecondWriterOfTheSameArchiveInOneProcessFailsAtOnce) {
  MakeFile(data_ + "a/one.send", "1");
  const std::string zip = dir_.path() + "/a.zip";
  CArchiveManager first(app_), second(app_);
  ASSERT_EQ(first.Open(zip), 1);
  ASSERT_TRUE(first.AddFile(data_ + "a/one.send", 5, true));
  // While first holds the archive, second fails at once on both Open and Reopen; Unreadable stays
  // false, so the refusal is not taken for a damaged archive.
  EXPECT_EQ(second.Open(zip), 0);
  EXPECT_EQ(second.Reopen(zip), 0);
  EXPECT_FALSE(second.Unreadable());
  EXPECT_NE(ReceiveLog().find("Archive " + zip + " is being written by this process already"),
            std::string::npos);
  first.Close();
  EXPECT_TRUE(first.LastCloseOk());
  // one.send, added with removal, goes at first's close.
  EXPECT_FALSE(platform::PathExists(data_ + "a/one.send"));
  // Once first has closed, second can add to the same archive.
  ASSERT_EQ(second.Reopen(zip), 1);
  second.Close();
  bool ok = false;
  EXPECT_EQ(ziptest::ReadZip(zip, &ok), (std::map<std::string, std::string>{{"a/one.send", "1"}}));
  EXPECT_TRUE(ok);
}
