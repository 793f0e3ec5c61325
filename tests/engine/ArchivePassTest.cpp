#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <set>

#include "ArchiveTestEnv.h"
#include "common/StrUtil.h"
#include "engine/ZipReader.h"
#include "engine/receive/KeptMailsGone.h"
#include "peers/Process.h"
#include "peers/SmtpSink.h"
#include "platform/Clock.h"
#include "platform/RegistryStore.h"
#include "platform/TempFile.h"

using Entries = std::map<std::string, std::string>;

namespace {

// What a receive records once the listings no longer hold the mail: gone
// from now on, or from the time of its file when that is later.
int MarkKeptMailGone(const std::string& folder, const std::string& id) {
  MissedKeptMails missed;
  GoneKeptMails gone = ReadGoneKeptMails(folder, &missed);
  std::time_t when = platform::Clock::NowT();
  for (const platform::DirEntry& entry : platform::ListDirectory(folder))
    if (entry.name == id + ".send") when = std::max(when, entry.mtime);
  if (!gone.emplace(id, when).second) return 0;
  return SaveGoneKeptMails(folder, gone, missed);
}

const char kKey[] = "SOFTWARE\\BRIVANE\\TROVANIX\\V3";
const std::time_t kHour = 60 * 60;
const std::time_t kDay = 24 * kHour;

using testenv::LocalMoment;

class ArchivePassTest : public archivetest::ArchiveFixture {
 protected:
  void SetUp() override {
    ArchiveFixture::SetUp();
    app_.m_Config.m_ArchivingOn = 1;
    app_.m_Config.AddAccount("alpha");
    app_.m_Config.AddAccount("beta");
    SetNow(LocalMoment(2024, 5, 20, 12, 0));
  }
  void TearDown() override { platform::Clock::Reset(); }

  void SetNow(std::time_t t) {
    now_ = t;
    platform::Clock::SetFixed(t);
  }
  // A mail file created `age` seconds before now.
  void Mail(const std::string& rel, std::time_t age, const std::string& body = "") {
    archivetest::MakeFile(data_ + rel, body.empty() ? "Subject: " + rel + "\r\n\r\nbody\r\n" : body,
                          now_ - age);
  }
  bool Exists(const std::string& rel) const { return platform::PathExists(data_ + rel); }
  std::set<std::string> Archives() const {
    std::set<std::string> names;
    for (const auto& e : platform::ListDirectory(data_ + "Archives")) names.insert(e.name);
    return names;
  }
  std::set<std::string> ArchiveEntries(const std::string& name) const {
    bool ok = false;
    std::set<std::string> names;
    for (const auto& [entry, bytes] : ziptest::ReadZip(data_ + "Archives/" + name, &ok))
      names.insert(entry);
    EXPECT_TRUE(ok) << name;
    return names;
  }
  // The registry of a machine on which the "_All_" archive was made and
  // the last run was `age` seconds ago.
  void PastRun(std::time_t age) {
    platform::RegistryStore store;
    store.SetString(kKey, "FirstArchive", "TRUE");
    store.SetDword(kKey, "LastArchiveTime", static_cast<uint32_t>(now_ - age));
  }
  // One run of the pass by the application of a new process, deleting what
  // it archives.
  void Pass() {
    CTrovanixApp app;
    Configure(app);
    app.ReorgArchive();
  }
  // Archiving on, deleting what it archives, of the accounts alpha and beta.
  void Configure(CTrovanixApp& app) const {
    app.m_strDataFolder = data_;
    app.m_Config.m_ArchivingOn = 1;
    app.m_Config.m_ArchivingDelete = 1;
    app.m_Config.AddAccount("alpha");
    app.m_Config.AddAccount("beta");
  }
  // Archive-now, or else a pass, in a process of its own that waits at most
  // a second for another writer: its exit code (a hang fails it).
  int ShortWaitInChild(bool archiveNow) const {
    return testenv::ExitCodeInChild(
        [this, archiveNow] {
          CTrovanixApp app;
          Configure(app);
          app.m_ArchiveManager.m_nLockWaitMs = 1000;
          if (archiveNow)
            app.ArchiveMailsOfDate();
          else
            app.ReorgArchive();
          return 0;
        },
        20);
  }
  void ResetArchives() { ASSERT_EQ(std::system(("rm -rf '" + data_ + "Archives'").c_str()), 0); }

  std::time_t now_ = 0;
};

}  // namespace

TEST_F(ArchivePassTest, FirstDueRunTakesEveryFileIntoTheAllArchiveThenPeriodsTakeOver) {
  Mail("alpha/new.send", kHour);
  Mail("alpha/old.send", 100 * kDay);
  Mail("alpha/queued.mail", kHour);
  Mail("alpha/box.send/inner.send", 50 * kDay);
  Mail("beta/mid.send", 3 * kDay);

  app_.ReorgArchive();
  EXPECT_EQ(Archives(), std::set<std::string>{"QTrovanixArchive_All_2024_05_20.zip"});
  EXPECT_EQ(ArchiveEntries("QTrovanixArchive_All_2024_05_20.zip"),
            (std::set<std::string>{"alpha/new.send", "alpha/old.send", "alpha/box.send/",
                                   "alpha/box.send/inner.send", "beta/mid.send"}));
  platform::RegistryStore store;
  EXPECT_EQ(store.GetString(kKey, "FirstArchive").value_or(""), "TRUE");
  EXPECT_EQ(store.GetDword(kKey, "LastArchiveTime").value_or(0), static_cast<uint32_t>(now_));
  const std::string log = ReceiveLog();
  EXPECT_NE(log.find("Archiving folder  does not exist. Set default to " + data_ + "Archives"),
            std::string::npos);
  EXPECT_NE(log.find("Archiving 4 files of account alpha in file " + data_ +
                     "Archives/QTrovanixArchive_All_2024_05_20.zip "),
            std::string::npos);
  EXPECT_NE(log.find("Archiving Complete of 5 files ("), std::string::npos);
  EXPECT_TRUE(Exists("alpha/new.send"));  // deletion is off

  // A later process reads "FirstArchive" and archives by period.
  CTrovanixApp next;
  next.m_strDataFolder = data_;
  next.m_Config.m_ArchivingOn = 1;
  next.m_Config.AddAccount("alpha");
  next.m_Config.AddAccount("beta");
  SetNow(now_ + 25 * kHour);
  Mail("alpha/newer.send", 2 * kHour);
  next.ReorgArchive();
  EXPECT_EQ(next.m_bFirstArchive, 0);
  EXPECT_EQ(ArchiveEntries("QTrovanixArchive_2024_05_21.zip"),
            (std::set<std::string>{"alpha/newer.send", "alpha/box.send/"}));
}

// Archive-now sets "LastArchiveTime" without making the "_All_" archive;
// a pass that is not due yet must leave that archive to the first due one.
TEST_F(ArchivePassTest, AllArchiveWaitsForTheFirstDueRun) {
  app_.ArchiveMailsOfDate();  // nothing to archive, but the period restarts
  Mail("alpha/old.send", 100 * kDay);
  SetNow(now_ + kHour);
  app_.ReorgArchive();
  EXPECT_TRUE(Archives().empty());
  EXPECT_FALSE(platform::RegistryStore().GetString(kKey, "FirstArchive").has_value());

  SetNow(now_ + 24 * kHour);
  app_.ReorgArchive();
  EXPECT_EQ(ArchiveEntries("QTrovanixArchive_All_2024_05_21.zip"),
            std::set<std::string>{"alpha/old.send"});
}

TEST_F(ArchivePassTest, RunsOnlyOncePerPeriod) {
  struct Row {
    int period;
    std::time_t sinceLastRun;
    bool due;
  } rows[] = {
      {0, 25 * kHour, true}, {0, 23 * kHour, false}, {1, 7 * kDay + kHour, true},
      {1, 6 * kDay, false},  {2, 31 * kDay, true},   {2, 29 * kDay, false},
  };
  Mail("alpha/fresh.send", 10 * 60);
  for (const Row& row : rows) {
    ResetArchives();
    PastRun(row.sinceLastRun);
    app_.m_Config.m_ArchivingPeriod = row.period;
    app_.ReorgArchive();
    EXPECT_EQ(Archives().size(), row.due ? 1u : 0u) << row.period << " " << row.sinceLastRun;
    EXPECT_EQ(platform::RegistryStore().GetDword(kKey, "LastArchiveTime").value_or(0),
              static_cast<uint32_t>(row.due ? now_ : now_ - row.sinceLastRun));
  }
}

TEST_F(ArchivePassTest, PeriodNamesFollowTheLocalDateAcrossAMonthsEnd) {
  const std::time_t march31 = LocalMoment(2024, 3, 31, 23, 30);  // a Sunday
  const std::time_t april1 = LocalMoment(2024, 4, 1, 0, 30);     // the next Monday
  const std::time_t dec31 = LocalMoment(2023, 12, 31, 23, 30);
  const std::time_t jan1 = LocalMoment(2024, 1, 1, 0, 30);
  struct Row {
    std::time_t now;
    int period;
    const char* name;
  } rows[] = {
      {march31, 0, "QTrovanixArchive_2024_03_31.zip"},
      {april1, 0, "QTrovanixArchive_2024_04_01.zip"},
      {march31, 1, "QTrovanixArchive_2024_13.zip"},
      {april1, 1, "QTrovanixArchive_2024_14.zip"},
      {march31, 2, "QTrovanixArchive_2024_03.zip"},
      {april1, 2, "QTrovanixArchive_2024_04.zip"},
      {dec31, 1, "QTrovanixArchive_2023_52.zip"},
      {jan1, 2, "QTrovanixArchive_2024_01.zip"},
  };
  for (const Row& row : rows) {
    ResetArchives();
    SetNow(row.now);
    PastRun(40 * kDay);
    Mail("alpha/m.send", 10 * 60);
    app_.m_Config.m_ArchivingPeriod = row.period;
    app_.ReorgArchive();
    EXPECT_EQ(Archives(), std::set<std::string>{row.name});
  }
}

TEST_F(ArchivePassTest, DeleteOnlyDeletesThePeriodsFilesWithoutAnArchive) {
  PastRun(2 * kDay);
  app_.m_Config.m_ArchivingDeleteOnly = 1;
  Mail("alpha/new.send", kHour);
  Mail("beta/new.send", 2 * kHour);
  Mail("alpha/old.send", 3 * kDay);
  app_.ReorgArchive();
  EXPECT_TRUE(Archives().empty());
  EXPECT_FALSE(Exists("alpha/new.send"));
  EXPECT_FALSE(Exists("beta/new.send"));
  EXPECT_TRUE(Exists("alpha/old.send"));
  EXPECT_EQ(ReceiveLog().find("Archiving error for file"), std::string::npos);
}

TEST_F(ArchivePassTest, DeletesArchivedFilesExceptWhereTheyMarkMailLeftOnTheServer) {
  PastRun(2 * kDay);
  app_.m_Config.m_ArchivingDelete = 1;
  app_.m_Config.m_UseDatabase = 0;
  app_.m_Config.GetAccount(0)->m_LEAVEMAIL = 1;
  Mail("alpha/kept.send", kHour);
  Mail("beta/gone.send", kHour, "beta's mail");
  app_.ReorgArchive();

  bool ok = false;
  const Entries entries = ziptest::ReadZip(data_ + "Archives/QTrovanixArchive_2024_05_20.zip", &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries.at("beta/gone.send"), "beta's mail");
  EXPECT_TRUE(Exists("alpha/kept.send"));
  EXPECT_FALSE(Exists("beta/gone.send"));
}

// Without the database, a kept mail's file marks the mail as fetched only
// while the mail is on the server. The receive found 0000bbbb, 0000cccc,
// 0000dddd, 00001111 and 0000ffff gone an hour ago; 0000ffff.send is newer,
// another mail's. One listing left 0000eeee out, which is not enough. The
// week's window takes files of the last 8 days' run on.
TEST_F(ArchivePassTest, KeptMailsFileGoesOnceItsMailHasLeftTheServer) {
  const std::string record = data_ + "alpha/" + kKeptMailsGoneFile;
  const std::set<std::string> window = {"0000cccc.send", "0000dddd.send", "0000eeee.send",
                                        "00001111.send", "0000ffff.send"};
  const std::map<std::string, std::time_t> ages = {
      {"0000aaaa.send", 10 * kDay}, {"0000bbbb.send", 10 * kDay}, {"0000cccc.send", 4 * kDay},
      {"0000dddd.send", 2 * kDay},  {"0000eeee.send", 4 * kDay},  {"00001111.send", 2 * kHour},
      {"0000ffff.send", 10 * 60},   {"notes.send", 10 * kDay}};
  std::set<std::string> all = {kKeptMailsGoneFile};
  for (const auto& [name, age] : ages) all.insert(name);
  const std::set<std::string> stay = {"0000aaaa.send", "0000eeee.send", "0000ffff.send",
                                      "notes.send", kKeptMailsGoneFile};
  struct Row {
    const char* what;
    std::function<void(CTrovanixApp&)> set;
    bool archiveNow;
    std::set<std::string> archived, left;
  } rows[] = {
      {"deletion after 3 days", [](CTrovanixApp&) {}, false, window, stay},
      {"kept without deletion on the server, deleted by another client",
       [](CTrovanixApp& app) { app.m_Config.GetAccount(0)->m_USESCHEDULEDDELETING = 0; }, false,
       window, stay},
      {"delete-only", [](CTrovanixApp& app) { app.m_Config.m_ArchivingDeleteOnly = 1; }, false,
       std::set<std::string>(), stay},
      {"archive-now", [](CTrovanixApp&) {}, true,
       [&] {
         std::set<std::string> sent = all;
         sent.erase(kKeptMailsGoneFile);
         return sent;
       }(),
       stay},
      {"no deletion after archiving", [](CTrovanixApp& app) { app.m_Config.m_ArchivingDelete = 0; },
       false, window, all},
      {"no record", [&](CTrovanixApp&) { std::filesystem::remove(record); }, false, window,
       [&] {
         std::set<std::string> files = all;
         files.erase(kKeptMailsGoneFile);
         return files;
       }()},
      {"a record that cannot be read",
       [&](CTrovanixApp&) { testenv::WriteFile(record, "0000bbbb\nnot an id 12\n"); }, false,
       window, all},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ResetArchives();
    std::filesystem::remove_all(data_ + "alpha");
    PastRun(8 * kDay);
    for (const auto& [name, age] : ages) Mail("alpha/" + name, age);
    std::string text;
    for (const char* id : {"0000bbbb", "0000cccc", "0000dddd", "00001111", "0000ffff"})
      text += std::string(id) + " " + std::to_string(now_ - kHour) + "\n";
    testenv::WriteFile(record, text + "0000eeee missed\n");
    CTrovanixApp app;
    Configure(app);
    app.m_Config.m_UseDatabase = 0;
    app.m_Config.m_ArchivingPeriod = 1;
    CAccounts* alpha = app.m_Config.GetAccount(0);
    alpha->m_LEAVEMAIL = 1;
    alpha->m_USESCHEDULEDDELETING = 1;
    alpha->m_SCHEDULEDDELETINGDAYS = 3;
    row.set(app);
    if (row.archiveNow)
      app.ArchiveMailsOfDate();
    else
      app.ReorgArchive();

    std::set<std::string> archived, left;
    for (const std::string& name : Archives())
      for (const std::string& entry : ArchiveEntries(name)) archived.insert(entry.substr(6));
    for (const auto& entry : platform::ListDirectory(data_ + "alpha")) left.insert(entry.name);
    EXPECT_EQ(archived, row.archived);
    EXPECT_EQ(left, row.left);
  }
}

TEST_F(ArchivePassTest, LeavesNoEmptyArchiveAndKeepsAnExistingOneAsItWas) {
  PastRun(2 * kDay);
  Mail("alpha/old.send", 3 * kDay);
  app_.ReorgArchive();
  EXPECT_TRUE(Archives().empty());
  EXPECT_NE(ReceiveLog().find("Archiving 0 files of account alpha"), std::string::npos);

  // An archive made earlier in the period is reopened and left alone.
  Mail("beta/earlier.send", kHour);
  const std::string name = data_ + "Archives/QTrovanixArchive_2024_05_20.zip";
  {
    bvArchive::CArchiveManager manager(app_);
    ASSERT_EQ(manager.Open(name), 1);
    ASSERT_TRUE(manager.AddFile(data_ + "beta/earlier.send", 5, true));
  }
  ASSERT_FALSE(Exists("beta/earlier.send"));
  const std::string before = testenv::ReadFile(name);
  PastRun(2 * kDay);
  app_.ReorgArchive();
  EXPECT_EQ(testenv::ReadFile(name), before);
}

TEST_F(ArchivePassTest, UnreachableRegistryCountsAsDueAndFirstAndStoresNothing) {
  const std::string store = platform::RegistryStore().Path();
  ASSERT_EQ(platform::MakeDirs(store), 0);  // a folder where the store file belongs
  Mail("alpha/old.send", 100 * kDay);
  app_.ReorgArchive();
  EXPECT_EQ(ArchiveEntries("QTrovanixArchive_All_2024_05_20.zip"),
            std::set<std::string>{"alpha/old.send"});
  EXPECT_TRUE(platform::IsDirectory(store));
}

// The archive folder is a small file system that the archive overflows:
// the archive cannot be written, so every file stays.
TEST_F(ArchivePassTest, ArchiveThatCannotBeWrittenCostsNoMail) {
  const std::string small = dir_.path() + "/small";
  platform::MakeDirs(small);
  if (peers::Run({"/bin/mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", small}) != 0)
    GTEST_SKIP() << "cannot mount a small file system here";
  struct Unmount {
    std::string path;
    ~Unmount() { peers::Run({"/bin/umount", path}); }
  } unmount{small};

  std::mt19937 random(7);
  std::string noise(100000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  PastRun(2 * kDay);
  app_.m_Config.m_ArchivingFolder = small;
  app_.m_Config.m_ArchivingDelete = 1;
  Mail("alpha/big.send", kHour, noise);
  Mail("beta/small.send", kHour, "small");
  app_.ReorgArchive();

  EXPECT_TRUE(testenv::ReadFile(data_ + "alpha/big.send") == noise);
  EXPECT_EQ(testenv::ReadFile(data_ + "beta/small.send"), "small");
  EXPECT_TRUE(platform::ListDirectory(small).empty());
  const std::string log = ReceiveLog();
  EXPECT_NE(log.find("Archive close failed on :" + small + "/QTrovanixArchive_2024_05_20.zip"),
            std::string::npos);
  EXPECT_EQ(log.find("Archiving Complete"), std::string::npos);
}

TEST_F(ArchivePassTest, AccountFolderOutsideTheDataFolderIsSkipped) {
  PastRun(2 * kDay);
  app_.m_Config.m_ArchivingDelete = 1;
  app_.m_Config.GetAccount(1)->m_DATADIR = "..";
  testenv::WriteFile(dir_.path() + "/outside.send", "not ours");
  Mail("alpha/a.send", kHour);
  app_.ReorgArchive();
  EXPECT_EQ(ArchiveEntries("QTrovanixArchive_2024_05_20.zip"),
            std::set<std::string>{"alpha/a.send"});
  EXPECT_TRUE(platform::PathExists(dir_.path() + "/outside.send"));
}

TEST_F(ArchivePassTest, ArchiveNowMakesOneArchivePerCreationDay) {
  app_.m_Config.m_ArchivingOn = 0;  // not consulted
  app_.m_Config.m_ArchivingDelete = 1;
  Mail("alpha/a1.send", now_ - LocalMoment(2024, 5, 18, 10, 0));
  Mail("beta/b1.send", now_ - LocalMoment(2024, 5, 18, 20, 0));
  Mail("alpha/a2.send", now_ - LocalMoment(2024, 5, 19, 9, 0));
  app_.ArchiveMailsOfDate();

  EXPECT_EQ(Archives(), (std::set<std::string>{"QTrovanixArchive_2024_05_18.zip",
                                               "QTrovanixArchive_2024_05_19.zip"}));
  EXPECT_EQ(ArchiveEntries("QTrovanixArchive_2024_05_18.zip"),
            (std::set<std::string>{"alpha/a1.send", "beta/b1.send"}));
  EXPECT_EQ(ArchiveEntries("QTrovanixArchive_2024_05_19.zip"),
            std::set<std::string>{"alpha/a2.send"});
  EXPECT_FALSE(Exists("alpha/a1.send"));
  EXPECT_FALSE(Exists("alpha/a2.send"));
  EXPECT_EQ(platform::RegistryStore().GetDword(kKey, "LastArchiveTime").value_or(0),
            static_cast<uint32_t>(now_));
  const std::string log = ReceiveLog();
  EXPECT_NE(log.find("Archiving Complete of 2 files in "), std::string::npos);
  EXPECT_NE(log.find(" ms. file date: 18.05.2024"), std::string::npos);
}

TEST_F(ArchivePassTest, ZipLogFilesPacksTheLogsFolderIntoANumberedSeries) {
  platform::MakeDirs(data_ + "Logs");
  testenv::WriteFile(data_ + "Logs/trovanixsend_2024-05-19.log", "send lines\n");
  testenv::WriteFile(data_ + "Logs/OLD.LOG", "old\n");
  testenv::WriteFile(data_ + "Logs/notes.txt", "keep\n");
  Mail("alpha/trace.log", kHour);

  app_.ZipLogFiles();
  bool ok = false;
  EXPECT_EQ(
      ziptest::ReadZip(data_ + "Archives/Trovanix_Logs_2024_05_20.zip", &ok),
      (Entries{{"Logs/trovanixsend_2024-05-19.log", "send lines\n"}, {"Logs/OLD.LOG", "old\n"}}));
  EXPECT_TRUE(ok);
  EXPECT_FALSE(Exists("Logs/trovanixsend_2024-05-19.log"));
  EXPECT_FALSE(Exists("Logs/OLD.LOG"));
  EXPECT_TRUE(Exists("Logs/notes.txt"));
  EXPECT_TRUE(Exists("alpha/trace.log"));
  EXPECT_NE(
      ReceiveLog().find("Logs Archive created " + data_ + "Archives/Trovanix_Logs_2024_05_20.zip"),
      std::string::npos);

  // The report line started a new receive log: the next runs pack it under
  // numbered names.
  app_.ZipLogFiles();
  app_.ZipLogFiles();
  EXPECT_EQ(Archives(),
            (std::set<std::string>{"Trovanix_Logs_2024_05_20.zip", "Trovanix_Logs_2024_05_20_1.zip",
                                   "Trovanix_Logs_2024_05_20_2.zip"}));
  EXPECT_EQ(ArchiveEntries("Trovanix_Logs_2024_05_20_1.zip"),
            std::set<std::string>{"Logs/trovanixreceive_2024-05-20.log"});
}

namespace {

constexpr int kKilled = 100;  // + the index of the operation in kSteps
const char* const kSteps[] = {"create", "write", "rename", "remove", "rmdir",
                              "mkdir",  "sync",  "syncdir", "open"};

// Runs `work` in a child process that ends at its `n`-th file operation, as
// a kill would; answers kKilled plus the operation's index in kSteps, or
// the exit code of `work` when it has fewer operations.
int KilledAtStep(int n, const std::function<void()>& work) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int steps = 0;
    platform::SetFileProbeForTest([&steps, n](const char* op, const std::string&) {
      if (++steps < n) return 0;
      for (size_t i = 0; i < std::size(kSteps); ++i)
        if (std::strcmp(op, kSteps[i]) == 0) ::_exit(kKilled + static_cast<int>(i));
      ::_exit(kKilled - 1);
    });
    work();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Records the file operations of the process while it lives; `failing`
// answers EIO for that operation.
class OperationLog {
 public:
  explicit OperationLog(std::string failing = "") : failing_(std::move(failing)) {
    platform::SetFileProbeForTest([this](const char* op, const std::string& path) {
      ops_.push_back(std::string(op) + " " + path);
      return op == failing_ ? EIO : 0;
    });
  }
  ~OperationLog() { platform::SetFileProbeForTest(nullptr); }
  // Index of the first operation `op` from `from` on, on a path that begins
  // with `path`; the count of operations when there is none.
  size_t First(const std::string& op, const std::string& path, size_t from = 0) const {
    for (size_t i = from; i < ops_.size(); ++i)
      if (ops_[i].compare(0, op.size() + 1 + path.size(), op + " " + path) == 0) return i;
    return ops_.size();
  }
  const std::vector<std::string>& Ops() const { return ops_; }

 private:
  std::string failing_;
  std::vector<std::string> ops_;
};

}  // namespace

// The console's archive-now and a scheduled pass write the day's archive
// at once, from two processes: both closes succeed, every mail ends in the
// archive and none is removed unarchived; nothing of either stays beside it.
TEST_F(ArchivePassTest, ArchiveNowAndAPassOnOneArchiveAtOnceBothSucceedAndLoseNoMail) {
  const std::string zip = data_ + "Archives/QTrovanixArchive_2024_05_20.zip";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ResetArchives();
    PastRun(2 * kDay);
    Mail("beta/earlier.send", 2 * kHour);
    Pass();
    ASSERT_EQ(Archives(), std::set<std::string>{"QTrovanixArchive_2024_05_20.zip"});
    PastRun(2 * kDay);
    Entries mails{{"beta/earlier.send", "Subject: beta/earlier.send\r\n\r\nbody\r\n"}};
    for (int i = 0; i < 60; ++i) {
      const std::string rel = (i % 2 ? "alpha/m" : "beta/m") + std::to_string(i) + ".send";
      mails[rel] = "Subject: " + rel + "\r\n\r\n" + std::string(4000 + i, 'x') + "\r\n";
      Mail(rel, kHour + i * 60, mails[rel]);
    }

    const auto writer = [this](bool archiveNow) {
      return [this, archiveNow] {
        CTrovanixApp app;
        Configure(app);
        if (archiveNow)
          app.ArchiveMailsOfDate();
        else
          app.ReorgArchive();
        return app.m_ArchiveManager.LastCloseOk() ? 0 : 1;
      };
    };
    EXPECT_EQ(testenv::ExitCodesTogether({writer(true), writer(false)}),
              (std::vector<int>{0, 0}));
    bool ok = false;
    EXPECT_EQ(ziptest::ReadZip(zip, &ok), mails);
    EXPECT_TRUE(ok);
    for (const auto& mail : mails) EXPECT_FALSE(Exists(mail.first)) << mail.first;
    EXPECT_EQ(Archives(), std::set<std::string>{"QTrovanixArchive_2024_05_20.zip"});
    EXPECT_EQ(ReceiveLog().find("Archive close failed"), std::string::npos);
  }
}

// Each run of the pass is cut short at every file operation in turn, then
// three due runs follow, as after a crash and restarts. No mail may be lost
// at any point, and after the runs every mail is in a readable archive; a
// mail may be in two archives when the kill came after its archive was
// written. Nothing that stops the later runs may be left behind.
TEST_F(ArchivePassTest, KilledAtEveryStepThenThreeDueRunsArchiveEveryMailAndLoseNone) {
  const std::string archives = data_ + "Archives/";
  const std::string store = platform::RegistryStore().Path();
  struct Row {
    const char* what;
    bool first;  // the "_All_" archive; else a day's archive that exists already
  } rows[] = {{"first archive", true}, {"archive of the day", false}};
  for (const Row& row : testenv::RowGroup(rows)) {
    SCOPED_TRACE(row.what);
    std::map<std::string, std::string> mails;
    const auto reset = [&] {
      for (const std::string& path : {data_ + "alpha", data_ + "beta", archives, store})
        std::filesystem::remove_all(path);
      mails.clear();
      const auto mail = [&](const std::string& rel, std::time_t age) {
        mails[rel] = "Subject: " + rel + "\r\n\r\n" + std::string(3000, 'x') + rel + "\r\n";
        Mail(rel, age, mails[rel]);
      };
      if (!row.first) {
        PastRun(2 * kDay);
        mail("beta/earlier.send", 2 * kHour);
        Pass();
        ASSERT_EQ(Archives(), std::set<std::string>{"QTrovanixArchive_2024_05_20.zip"});
        PastRun(2 * kDay);
      }
      mail("alpha/a.send", kHour);
      mail("alpha/b.send", row.first ? 100 * kDay : 3 * kHour);
      mail("beta/box.send/inner.send", row.first ? 40 * kDay : 5 * kHour);
      mail("beta/c.send", 20 * kHour);
    };
    // Every mail is still a file or in a readable archive; `all`: in one.
    const auto check = [&](bool all) {
      std::vector<std::string> names, paths;
      for (const std::string& name : Archives()) {
        // The killed write's copy and lock file; the next runs leave neither.
        if (!all && !EndsWithNoCase(name, ".zip")) continue;
        names.push_back(name);
        paths.push_back(archives + name);
        EXPECT_EQ(name.compare(0, 17, "QTrovanixArchive_"), 0) << name;
        EXPECT_TRUE(EndsWithNoCase(name, ".zip")) << name;
      }
      const std::vector<ziptest::ZipContent> zips = ziptest::ReadZips(paths);
      for (size_t i = 0; i < zips.size(); ++i)
        EXPECT_TRUE(zips[i].ok) << names[i] << " is not a readable archive";
      for (const auto& mail : mails) {
        const std::string& rel = mail.first;
        const std::string& bytes = mail.second;
        const bool inArchive = std::any_of(zips.begin(), zips.end(), [&](const auto& zip) {
          const auto entry = zip.entries.find(rel);
          return entry != zip.entries.end() && entry->second == bytes;
        });
        EXPECT_TRUE(inArchive || (!all && testenv::ReadFile(data_ + rel) == bytes)) << rel;
        if (all) {
          EXPECT_FALSE(Exists(rel)) << rel;
        }
      }
    };

    std::set<std::string> killedAt;
    int n = 1;
    for (;; ++n) {
      SCOPED_TRACE("killed at step " + std::to_string(n));
      ASSERT_LT(n, 300);
      reset();
      const int exit = KilledAtStep(n, [this] { Pass(); });
      if (exit == 0) break;
      ASSERT_GE(exit, kKilled);
      ASSERT_LT(exit, kKilled + static_cast<int>(std::size(kSteps)));
      killedAt.insert(kSteps[exit - kKilled]);
      check(false);
      for (int run = 0; run < 3; ++run) {
        // Due again whatever the killed run recorded.
        platform::RegistryStore().SetDword(kKey, "LastArchiveTime",
                                           static_cast<uint32_t>(now_ - 2 * kDay));
        Pass();
      }
      check(true);
    }
    EXPECT_GE(n, 15);
    const std::set<std::string> wanted = {"create", "write", "rename", "remove", "sync", "syncdir"};
    EXPECT_TRUE(std::includes(killedAt.begin(), killedAt.end(), wanted.begin(), wanted.end()));
  }
}

// The archive and its folder entry are on the disk before the first file
// it holds is removed; when either sync fails, every file stays. The log
// ZIP goes the same way.
TEST_F(ArchivePassTest, TheArchiveIsSyncedBeforeItsFirstFileIsRemoved) {
  const std::string archives = data_ + "Archives/";
  for (const char* failing : {"", "sync", "syncdir"}) {
    SCOPED_TRACE(failing);
    ResetArchives();
    PastRun(2 * kDay);
    Mail("alpha/a.send", kHour);
    Mail("beta/b.send", kHour);
    platform::MakeDirs(data_ + "Logs");
    testenv::WriteFile(data_ + "Logs/old.log", "old lines\n");
    const std::string zip = archives + "QTrovanixArchive_2024_05_20.zip";
    const std::string logZip = archives + "Trovanix_Logs_2024_05_20.zip";
    {
      OperationLog log(failing);
      Pass();
      app_.ZipLogFiles();
      for (const auto& [archive, files] :
           {std::pair{zip, data_ + "alpha/"}, std::pair{logZip, data_ + "Logs/old.log"}}) {
        SCOPED_TRACE(archive);
        const size_t removed = log.First("remove", files);
        const size_t synced = log.First("sync", archive);
        const size_t folderSynced = log.First("syncdir", data_ + "Archives", synced);
        EXPECT_LT(synced, folderSynced);
        if (*failing == 0) {
          EXPECT_LT(folderSynced, removed);
          EXPECT_LT(removed, log.Ops().size());
        } else {
          EXPECT_EQ(removed, log.Ops().size());
        }
      }
    }
    EXPECT_EQ(Exists("alpha/a.send"), *failing != 0);
    EXPECT_EQ(Exists("Logs/old.log"), *failing != 0);
    if (*failing != 0) {
      EXPECT_NE(ReceiveLog().find("Archive sync failed on :" + zip), std::string::npos);
    }
  }
}

// A cut or empty archive of the period, as a killed run may have left it,
// is kept under another name and a new one takes the period's mails.
TEST_F(ArchivePassTest, AnArchiveThatCannotBeOpenedIsSetAsideAndANewOneStarted) {
  for (const std::string& content : {std::string(), std::string("PK\x03\x04 cut short")}) {
    SCOPED_TRACE(content.size());
    ResetArchives();
    PastRun(2 * kDay);
    Mail("alpha/a.send", kHour, "mail a");
    const std::string name = data_ + "Archives/QTrovanixArchive_2024_05_20.zip";
    archivetest::MakeFile(name, content);
    Pass();
    const std::string aside = "QTrovanixArchive_2024_05_20_unreadable_2024-05-20_12-00-00.zip";
    EXPECT_EQ(Archives(), (std::set<std::string>{"QTrovanixArchive_2024_05_20.zip", aside}));
    EXPECT_EQ(testenv::ReadFile(data_ + "Archives/" + aside), content);
    bool ok = false;
    EXPECT_EQ(ziptest::ReadZip(name, &ok), (Entries{{"alpha/a.send", "mail a"}}));
    EXPECT_TRUE(ok);
    EXPECT_FALSE(Exists("alpha/a.send"));
    EXPECT_NE(ReceiveLog().find("Archive " + name + " cannot be opened and was set aside as " +
                                data_ + "Archives/" + aside),
              std::string::npos);
  }
}

namespace {

// `work` in a child process that stops at its `n`-th file operation on a
// path that begins with `prefix`, until Finish lets it go on.
class HeldAtStep {
 public:
  HeldAtStep(int n, const std::string& prefix, const std::function<void()>& work) {
    int held[2] = {-1, -1};
    if (::pipe(held) != 0 || ::pipe(release_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::alarm(60);
      ::close(held[0]);
      ::close(release_[1]);
      int steps = 0;
      platform::SetFileProbeForTest([&](const char* op, const std::string& path) {
        if (path.compare(0, prefix.size(), prefix) != 0 || ++steps != n) return 0;
        const std::string at = std::string(op) + " " + path;
        char go = 0;
        if (::write(held[1], at.data(), at.size()) != static_cast<ssize_t>(at.size()) ||
            ::close(held[1]) != 0 || ::read(release_[0], &go, 1) != 1)
          ::_exit(99);
        return 0;
      });
      work();
      ::_exit(0);
    }
    ::close(held[1]);
    ::close(release_[0]);
    char buf[512];
    ssize_t got;
    while ((got = ::read(held[0], buf, sizeof buf)) > 0) at_.append(buf, static_cast<size_t>(got));
    ::close(held[0]);
  }
  ~HeldAtStep() { Finish(); }
  // "<operation> <path>" where it stopped; empty when it ended first.
  const std::string& At() const { return at_; }
  // Lets it go on; its exit code.
  int Finish() {
    if (pid_ <= 0) return -1;
    const bool sent = at_.empty() || ::write(release_[1], "g", 1) == 1;
    ::close(release_[1]);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (!sent) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
  std::string at_;
};

}  // namespace

// A pass and the console's archive-now write the day's archive from two
// processes. The pass is held at each of its steps on the archive's names
// while mail arrives and archive-now runs: whether the archive exists, and
// what to remove, is decided under the writer lock. The pass adds to what
// archive-now made and removes nothing of it; archive-now waits for the
// pass a bounded time. No mail is lost, and the pass archives its own.
TEST_F(ArchivePassTest, TwoWritersOfOneArchiveDecideUnderTheLockAndLoseNoMail) {
  const std::string zip = data_ + "Archives/QTrovanixArchive_2024_05_20.zip";
  for (const bool ownMail : {false, true}) {
    SCOPED_TRACE(ownMail ? "the pass has mail of its own" : "the pass has no mail of its own");
    std::set<std::string> heldAt;
    for (int n = 1;; ++n) {
      SCOPED_TRACE("held at step " + std::to_string(n));
      ASSERT_LT(n, 100);
      for (const std::string& path : {data_ + "alpha", data_ + "beta", data_ + "Archives"})
        std::filesystem::remove_all(path);
      PastRun(2 * kDay);
      Entries mails;
      const auto mail = [&](const std::string& rel, std::time_t age) {
        mails[rel] = "Subject: " + rel + "\r\n\r\n" + std::string(2000, 'x') + "\r\n";
        Mail(rel, age, mails[rel]);
      };
      // Yesterday's, in a folder of the account: archive-now does not take it.
      if (ownMail) mail("alpha/box.send/own.send", 20 * kHour);
      HeldAtStep pass(n, zip, [this] { Pass(); });
      if (pass.At().empty()) {
        EXPECT_EQ(pass.Finish(), 0);
        break;
      }
      heldAt.insert(pass.At().substr(0, pass.At().find(' ')));
      // Mail delivered while the pass runs, which archive-now takes.
      mail("alpha/new.send", 60);
      mail("beta/new.send", 120);
      EXPECT_EQ(ShortWaitInChild(true), 0);
      EXPECT_EQ(pass.Finish(), 0);

      std::vector<std::string> paths;
      for (const std::string& name : Archives()) paths.push_back(data_ + "Archives/" + name);
      const std::vector<ziptest::ZipContent> zips = ziptest::ReadZips(paths);
      for (const auto& mail : mails) {
        const std::string& rel = mail.first;
        const std::string& bytes = mail.second;
        const bool archived = std::any_of(zips.begin(), zips.end(), [&](const auto& z) {
          const auto entry = z.entries.find(rel);
          return z.ok && entry != z.entries.end() && entry->second == bytes;
        });
        EXPECT_TRUE(archived || testenv::ReadFile(data_ + rel) == bytes) << rel << " was lost";
        if (rel == "alpha/box.send/own.send") {
          EXPECT_TRUE(archived && !Exists(rel)) << rel << " was not archived by the pass";
        }
      }
      EXPECT_FALSE(platform::PathExists(zip + ".tmplock"));
    }
    EXPECT_TRUE(heldAt.count("open")) << "never held where it looks at the archive";
  }
}

// In an archive folder that other users can write to, what is at the
// archive's name or its lock's name neither stalls a pass nor is taken
// over: nothing is followed, nothing of another is removed, a wait for
// another writer ends, and the archive takes no set-id bit from what it
// replaces. Where the pass cannot write, its mail stays for a later one.
// Only the empty lock file of the pass's own user, which a killed writer
// left, goes.
TEST_F(ArchivePassTest, WhatIsAtAnArchivesNamesStallsNoPassAndIsNotTakenOver) {
  REQUIRE_PEER(::geteuid() == 0, "root, to place files of another user");
  const std::string archives = data_ + "Archives/";
  const std::string zip = archives + "QTrovanixArchive_2024_05_20.zip";
  const std::string lock = zip + ".tmplock";
  const std::string elsewhere = dir_.path() + "/elsewhere.zip";
  std::unique_ptr<testenv::OtherUserLock> otherLock;
  struct Row {
    const char* what;
    std::string at;  // the name taken
    std::function<void()> place;
    bool archived;
    std::string line;  // in the receive log
    bool kept = true;  // what was placed stays
  } rows[] = {
      {"a FIFO as the archive", zip, [&] { ASSERT_EQ(::mkfifo(zip.c_str(), 0666), 0); }, false,
       "Archive Open file failed on :" + zip},
      {"a link as the archive", zip,
       [&] { ASSERT_EQ(::symlink(elsewhere.c_str(), zip.c_str()), 0); }, false,
       "Archive Open file failed on :" + zip},
      {"a FIFO as the lock", lock, [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0666), 0); }, false,
       "Archive " + zip + " cannot be locked for writing"},
      {"a link as the lock", lock,
       [&] { ASSERT_EQ(::symlink(elsewhere.c_str(), lock.c_str()), 0); }, false,
       "Archive " + zip + " cannot be locked for writing"},
      {"a user's own file as the lock", lock, [&] { testenv::WriteFile(lock, "mine"); }, true,
       "Archiving Complete of 1 files"},
      {"the user's empty lock file, as a killed writer leaves it", lock,
       [&] { testenv::WriteFile(lock, ""); }, true, "Archiving Complete of 1 files", false},
      {"another user's empty lock file", lock,
       [&] {
         testenv::WriteFile(lock, "");
         ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
       },
       true, "Archiving Complete of 1 files"},
      {"another user's lock file, held", lock,
       [&] {
         otherLock = std::make_unique<testenv::OtherUserLock>(lock);
         ASSERT_TRUE(otherLock->held());
       },
       false, "Archive " + zip + " is still being written by another writer"},
      {"another user's archive with mode 6777", zip,
       [&] {
         ASSERT_EQ(::rename(elsewhere.c_str(), zip.c_str()), 0);
         ASSERT_EQ(::chown(zip.c_str(), 65534, 65534), 0);
         ASSERT_EQ(::chmod(zip.c_str(), 06777), 0);
       },
       true, "Archiving Complete of 1 files"},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.what);
    ResetArchives();
    std::filesystem::remove_all(data_ + "Logs");
    std::filesystem::remove(elsewhere);
    ASSERT_EQ(platform::MakeDirs(archives), 0);
    ASSERT_EQ(::chmod(archives.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(data_.c_str(), 0755), 0);
    {
      archivetest::MakeFile(data_ + "other/x.send", "another's");
      bvArchive::CArchiveManager manager(app_);
      ASSERT_EQ(manager.Open(elsewhere), 1);
      ASSERT_TRUE(manager.AddFile(data_ + "other/x.send", 5, false));
    }
    const std::string elsewhereBytes = testenv::ReadFile(elsewhere);
    row.place();
    platform::FileStatus placed;
    ASSERT_EQ(platform::StatLink(row.at, placed), 0);
    PastRun(2 * kDay);
    Mail("alpha/a.send", kHour, "mail a");

    EXPECT_EQ(ShortWaitInChild(false), 0);
    otherLock.reset();

    EXPECT_NE(ReceiveLog().find(row.line), std::string::npos);
    EXPECT_EQ(Exists("alpha/a.send"), !row.archived);
    platform::FileStatus after;
    if (row.at == zip && row.archived) {
      // Added to, never replaced: the other user's entry stays.
      struct stat st {};
      ASSERT_EQ(::lstat(zip.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0775u);
      bool ok = false;
      EXPECT_EQ(ziptest::ReadZip(zip, &ok),
                (Entries{{"other/x.send", "another's"}, {"alpha/a.send", "mail a"}}));
      EXPECT_TRUE(ok);
      continue;
    }
    if (!row.kept) {
      EXPECT_FALSE(platform::PathExists(row.at));
      EXPECT_EQ(ziptest::ReadZip(zip), (Entries{{"alpha/a.send", "mail a"}}));
      continue;
    }
    ASSERT_EQ(platform::StatLink(row.at, after), 0) << "removed";
    EXPECT_EQ(after.isFile, placed.isFile);
    EXPECT_EQ(after.isLink, placed.isLink);
    EXPECT_EQ(after.owner, placed.owner);
    if (placed.isFile) {
      EXPECT_EQ(after.size, placed.size);
    }
    if (platform::PathExists(elsewhere)) {
      EXPECT_EQ(testenv::ReadFile(elsewhere), elsewhereBytes) << "followed";
    }
    if (row.archived) {
      EXPECT_EQ(testenv::ReadFile(lock), placed.size ? "mine" : "");
      bool ok = false;
      EXPECT_EQ(ziptest::ReadZip(zip, &ok), (Entries{{"alpha/a.send", "mail a"}}));
      EXPECT_TRUE(ok);
    }
  }
}

// A pass or archive-now that gives up waiting for another writer of the
// archive records no run: once the other lets go, the next start archives.
TEST_F(ArchivePassTest, AWriterThatGaveUpOnAnotherRecordsNoRunAndTheNextStartArchives) {
  const std::string zip = data_ + "Archives/QTrovanixArchive_2024_05_20.zip";
  const std::string held = zip + "#held";
  for (const bool archiveNow : {false, true}) {
    SCOPED_TRACE(archiveNow ? "archive-now" : "a pass");
    ResetArchives();
    ASSERT_EQ(platform::MakeDirs(data_ + "Archives"), 0);
    PastRun(2 * kDay);
    Mail("alpha/m.send", kHour, "mail m");
    {
      HeldAtStep other(1, held, [&] {
        platform::WriterLock lock;
        if (lock.Acquire(zip, 1000) == 0) platform::AskFileProbe("open", held);
      });
      ASSERT_EQ(other.At(), "open " + held);
      EXPECT_EQ(ShortWaitInChild(archiveNow), 0);
      EXPECT_EQ(other.Finish(), 0);
    }
    EXPECT_NE(ReceiveLog().find("Archive " + zip + " is still being written by another writer"),
              std::string::npos);
    EXPECT_EQ(platform::RegistryStore().GetDword(kKey, "LastArchiveTime").value_or(0),
              static_cast<uint32_t>(now_ - 2 * kDay));

    Pass();
    EXPECT_FALSE(Exists("alpha/m.send"));
    bool ok = false;
    EXPECT_EQ(ziptest::ReadZip(zip, &ok), (Entries{{"alpha/m.send", "mail m"}}));
    EXPECT_TRUE(ok);
  }
}

// Two log archives of one day at once: the second writer chose the day's
// name while the first wrote it. The first removed the logs it packed and
// wrote its report line into a new receive log; the second packs that log
// into an archive of its own, never over the first one's entry.
TEST_F(ArchivePassTest, TwoLogArchivesAtOnceKeepEveryLogLine) {
  const std::string first = data_ + "Archives/Trovanix_Logs_2024_05_20.zip";
  ASSERT_EQ(platform::MakeDirs(data_ + "Logs"), 0);
  testenv::WriteFile(data_ + "Logs/trovanixreceive_2024-05-20.log", "the first lines\n");
  const auto zipLogs = [this] {
    CTrovanixApp app;
    app.m_strDataFolder = data_;
    app.ZipLogFiles();
  };
  HeldAtStep one(2, first, zipLogs);  // under its lock, where it looks at the name
  ASSERT_EQ(one.At(), "open " + first);
  HeldAtStep two(1, first, zipLogs);  // the same name chosen, about to lock it
  ASSERT_EQ(two.At(), "create " + first + ".tmplock");
  EXPECT_EQ(one.Finish(), 0);
  EXPECT_EQ(two.Finish(), 0);

  std::string archived;
  for (const std::string& name : Archives()) {
    bool ok = false;
    for (const auto& entry : ziptest::ReadZip(data_ + "Archives/" + name, &ok))
      archived += entry.second;
    EXPECT_TRUE(ok) << name;
  }
  EXPECT_NE(archived.find("the first lines"), std::string::npos);
  EXPECT_NE(archived.find("Logs Archive created " + first), std::string::npos);
  EXPECT_EQ(Archives(), (std::set<std::string>{"Trovanix_Logs_2024_05_20.zip",
                                               "Trovanix_Logs_2024_05_20_1.zip"}));
}

// A week of runs by a timer, with mail arriving between them: on time, the
// timer up to 40 s late, a run left out, and the machine off for a day
// over the due time. However late a due pass starts, it takes every mail
// since the last one: each mail ends in exactly one archive, none stays.
TEST_F(ArchivePassTest, LatePassesTakeEveryMailSinceTheLastArchive) {
  struct Row {
    const char* what;
    int period;
    std::time_t interval;  // between runs
    std::time_t span;      // of the runs
    int lateMax;           // seconds a run may start late
    std::time_t offFrom, offTo;  // no run in between, from the start
  } rows[] = {
      {"daily, on time", 0, 600, 3 * kDay, 0, 0, 0},
      {"daily, timer late", 0, 600, 3 * kDay, 40, 0, 0},
      {"daily, a run left out", 0, 600, 3 * kDay, 0, kDay - 300, kDay + 700},
      {"daily, off for a day", 0, 600, 3 * kDay, 0, 20 * kHour, 2 * kDay},
      {"weekly, on time", 1, 1800, 3 * 7 * kDay, 0, 0, 0},
      {"weekly, timer late", 1, 1800, 3 * 7 * kDay, 40, 0, 0},
      {"weekly, off for a day", 1, 1800, 3 * 7 * kDay, 0, 7 * kDay - kHour, 8 * kDay},
  };
  const std::time_t start = LocalMoment(2024, 5, 20, 0, 5);
  app_.m_Config.m_ArchivingDelete = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ResetArchives();
    for (const std::string& path : {data_ + "alpha", data_ + "beta"})
      std::filesystem::remove_all(path);
    app_.m_Config.m_ArchivingPeriod = row.period;
    SetNow(start);
    PastRun(0);
    std::mt19937 random(11);
    std::set<std::string> mails;
    std::time_t previous = start;
    const auto runAt = [&](std::time_t at) {
      // Mail fetched since the previous run, at a moment in between.
      const std::string rel =
          (mails.size() % 2 ? "alpha/m" : "beta/m") + std::to_string(mails.size()) + ".send";
      const auto since = static_cast<unsigned>(at - previous);
      archivetest::MakeFile(data_ + rel, rel, previous + 1 + static_cast<std::time_t>(random() % since));
      mails.insert(rel);
      SetNow(at);
      app_.ReorgArchive();
      previous = at;
    };
    for (std::time_t t = row.interval; t <= row.span; t += row.interval) {
      if (t >= row.offFrom && t < row.offTo) continue;
      const unsigned late = row.lateMax ? static_cast<unsigned>(random() % (row.lateMax + 1u)) : 0;
      runAt(start + t + late);
    }
    runAt(previous + (row.period == 0 ? 1 : 7) * kDay + row.interval);

    std::map<std::string, int> archived;
    for (const std::string& name : Archives()) {
      bool ok = false;
      for (const auto& entry : ziptest::ReadZip(data_ + "Archives/" + name, &ok))
        ++archived[entry.first];
      EXPECT_TRUE(ok) << name;
    }
    for (const std::string& rel : mails) {
      EXPECT_EQ(archived[rel], 1) << rel;
      EXPECT_FALSE(Exists(rel)) << rel;
    }
  }
}

// Runs of the engine by a timer: each run fetches one mail into each
// account (in the same second as its pass), sends what is queued and makes
// the archive pass. alpha keeps its mail on the server, without the
// database, so its files stay until a receive finds their mails gone from
// the server (30 hours after their fetch); beta's files go once archived. The relay
// may be down over a due pass (the mail is delivered after it), the
// archive folder may not be writable for a while, the timer may start
// runs late and the machine may be off over a due time. A "/send" run may
// follow a due pass in its second (the relay down for the run), and the
// clock may stand a day ahead for one run, then be put back. Each delivered
// mail ends in exactly one archive, and no file goes before it is in one.
TEST_F(ArchivePassTest, EveryDeliveredMailEndsInExactlyOneArchive) {
  peers::SmtpSink& sink = peers::SmtpSink::Shared();
  REQUIRE_PEER(sink.ok(), "aiosmtpd SMTP sink");
  const int deadPort = peers::FreePort();
  const std::string blocked = dir_.path() + "/not-a-folder";
  testenv::WriteFile(blocked, "a file where the archive folder's parent belongs");
  struct Span {
    std::time_t from, to;  // hours since the start
    bool Holds(std::time_t hour) const { return hour >= from && hour < to; }
  };
  struct Row {
    const char* what;
    int lateMax;  // seconds a run may start late
    Span off, relayDown, unwritable;
    Span sendAfterPass;     // the run's relay down, then "/send" in its second
    std::time_t aheadHour;  // the run whose clock stands a day ahead
  } rows[] = {
      {"on time", 0, {}, {}, {}, {}, 0},
      {"timer late", 40, {}, {}, {}, {}, 0},
      {"off over a due time", 0, {20, 40}, {}, {}, {}, 0},
      {"relay down over the due passes", 0, {}, {23, 26}, {}, {}, 0},
      {"archive folder not writable for a due pass", 0, {}, {}, {24, 27}, {}, 0},
      {"all of them", 40, {44, 50}, {23, 26}, {25, 28}, {}, 0},
      {"/send in the second of the due pass", 0, {}, {}, {}, {24, 27}, 0},
      {"the clock a day ahead for one run", 0, {}, {}, {}, {}, 30},
  };
  const std::time_t start = LocalMoment(2024, 5, 20, 0, 0);
  for (const Row& row : testenv::RowGroup(rows)) {
    SCOPED_TRACE(row.what);
    ResetArchives();
    for (const std::string& path : {data_ + "alpha", data_ + "beta"})
      std::filesystem::remove_all(path);
    SetNow(start);
    PastRun(0);
    std::mt19937 random(5);
    std::set<std::string> mails, removed;
    std::map<std::string, std::time_t> kept;  // alpha's mails still on the server, by fetch
    int next = 1;

    const auto archived = [&] {
      std::map<std::string, int> count;
      for (const std::string& name : Archives()) {
        bool ok = false;
        for (const auto& entry : ziptest::ReadZip(data_ + "Archives/" + name, &ok))
          ++count[entry.first];
        EXPECT_TRUE(ok) << name;
      }
      return count;
    };
    const auto runAt = [&](std::time_t at, bool relayUp, bool writable, bool sendAfter) {
      SetNow(at);
      for (const char* account : {"alpha/", "beta/"}) {
        const std::string name = Format("%08x", next++);
        archivetest::MakeFile(
            data_ + account + name + ".mail",
            "From: a@example.org\r\nTo: b@example.org\r\nSubject: " + name + "\r\n\r\nbody\r\n",
            at);
        mails.insert(account + name + ".send");
        if (account[0] == 'a') kept.emplace(name, at);
      }
      for (auto it = kept.begin(); it != kept.end();) {
        if (it->second > at - 30 * kHour) {
          ++it;
          continue;
        }
        ASSERT_EQ(MarkKeptMailGone(data_ + "alpha/", it->first), 0);
        it = kept.erase(it);
      }
      const auto configure = [&](CTrovanixApp& app, bool relay) {
        Configure(app);
        app.m_Config.m_UseDatabase = 0;
        app.m_Config.m_smtptimeout = 10;
        app.m_Config.m_SMTPServers.push_back(
            CSMTPConfig("local", "127.0.0.1", relay ? sink.port() : deadPort,
                        "postmaster@corp.example", 0, 0, "", "", 0, 1));
        for (int i = 0; i < 2; ++i) {
          CAccounts* account = app.m_Config.GetAccount(i);
          account->m_DEST = "alice@corp.example";
          account->ParseDomains();
        }
        app.m_Config.GetAccount(0)->m_LEAVEMAIL = 1;
      };
      {
        CTrovanixApp app;
        configure(app, relayUp && !sendAfter);
        if (!writable) app.m_Config.m_ArchivingFolder = blocked + "/Archives";
        app.SendAllLists();
        app.ReorgArchive();
      }
      if (sendAfter) {
        CTrovanixApp app;
        configure(app, true);
        app.SendAllLists();
      }
      // A file that went is in an archive already.
      std::vector<std::string> went;
      for (const std::string& rel : mails)
        if (!removed.count(rel) && !Exists(rel) && !Exists(rel.substr(0, rel.size() - 5) + ".mail"))
          went.push_back(rel);
      if (went.empty()) return;
      const std::map<std::string, int> count = archived();
      for (const std::string& rel : went) {
        removed.insert(rel);
        EXPECT_EQ(count.count(rel), 1u) << rel << " went before it was archived";
      }
    };

    for (std::time_t hour = 1; hour <= 72; ++hour) {
      if (row.off.Holds(hour)) continue;
      const unsigned late = row.lateMax ? static_cast<unsigned>(random() % (row.lateMax + 1u)) : 0;
      const std::time_t ahead = hour == row.aheadHour ? kDay : 0;
      runAt(start + hour * kHour + late + ahead, !row.relayDown.Holds(hour),
            !row.unwritable.Holds(hour), row.sendAfterPass.Holds(hour));
    }
    runAt(start + 74 * kHour, true, true, false);
    runAt(start + 99 * kHour, true, true, false);

    const std::map<std::string, int> count = archived();
    for (const std::string& rel : mails) {
      EXPECT_EQ(count.count(rel) ? count.at(rel) : 0, 1) << rel;
      EXPECT_EQ(Exists(rel), kept.count(rel.substr(6, rel.size() - 11)) != 0) << rel;
    }
  }
}
