#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestUtil.h"
#include "ZipReader.h"
#include "engine/app/TrovanixApp.h"
#include "peers/Process.h"
#include "platform/FileOps.h"
#include "platform/RegistryStore.h"
#include "platform/Root.h"

namespace {

using testenv::ReadLogs;

// Runs the real program in a temporary root without a display.
class TrovanixBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(name);
    data_ = platform::CommonAppDataFolder() + "brivane/Quorvex Trovanix 2008/";
  }

  int Run(const std::vector<std::string>& args, std::string* output) {
    std::vector<std::string> argv{TROVANIX_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return peers::Run(argv, output, 60000);
  }

  // A configuration whose start and end commands note themselves.
  void WriteConfig(int accounts, const std::string& startBody = "") {
    const std::string start = root_ / "start.sh";
    const std::string end = root_ / "end.sh";
    enginetest::WriteScript(start, startBody + "\necho start >> '" + (root_ / "record") + "'");
    enginetest::WriteScript(end, "echo end >> '" + (root_ / "record") + "'");
    ASSERT_TRUE(enginetest::WriteMainConfig(data_, [&](CMasterConfig& c) {
      for (int i = 0; i < accounts; ++i) c.AddAccount("box" + std::to_string(i));
      c.m_CmdLineStart = start;
      c.m_CmdLineEnd = end;
    }));
  }

  // Every file below the root with its size.
  std::map<std::string, long long> Snapshot(const std::string& dir) const {
    std::map<std::string, long long> files;
    for (const auto& e : platform::ListDirectory(dir)) {
      const std::string path = dir + "/" + e.name;
      if (e.isDir) {
        for (const auto& f : Snapshot(path)) files.insert(f);
      } else {
        files[path] = e.size;
      }
    }
    return files;
  }

  testenv::TempDir root_;
  std::string data_;
};

TEST_F(TrovanixBinaryTest, HelpAndUnknownOptionsPrintTheUsageAndRunNothing) {
  WriteConfig(1);
  for (const char* option : {"/?", "-H", "/bogus"}) {
    SCOPED_TRACE(option);
    std::string out;
    EXPECT_EQ(Run({option}, &out), 0);
    EXPECT_NE(out.find("Available command line parameters are : \n\n /send - start only sending"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("trovanix " TROVANIX_VERSION " x86"), std::string::npos) << out;
  }
  EXPECT_FALSE(platform::PathExists(root_ / "record"));
}

TEST_F(TrovanixBinaryTest, PullNowWithoutNumberRunsAFullPassAndAnIndexIsRangeChecked) {
  WriteConfig(1);
  std::string out;
  EXPECT_EQ(Run({"/pullnow"}, &out), 0) << out;
  EXPECT_EQ(testenv::ReadFile(root_ / "record"), "start\nend\n");
  EXPECT_NE(ReadLogs(data_, "trovanixreceive_").find("->"), std::string::npos);

  EXPECT_EQ(Run({"/pullnow", "3"}, &out), 0) << out;
  EXPECT_EQ(testenv::ReadFile(root_ / "record"), "start\nend\n");
  EXPECT_NE(ReadLogs(data_, "trovanixreceive_").find("invalid account index 3\n"),
            std::string::npos);
}

TEST_F(TrovanixBinaryTest, SecondInstanceExitsAtOnceAndWritesNothing) {
  // The first instance waits in its start command until released.
  WriteConfig(0, "touch '" + (root_ / "started") + "'\nfor i in $(seq 400); do [ -e '" +
                     (root_ / "release") + "' ] && break; sleep 0.05; done");
  peers::Process first;
  ASSERT_TRUE(first.Start({TROVANIX_BINARY}, root_ / "first.out"));
  for (int i = 0; i < 400 && !platform::PathExists(root_ / "started"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(platform::PathExists(root_ / "started"));

  const auto before = Snapshot(root_.path());
  std::string out;
  EXPECT_EQ(Run({"/recv"}, &out), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(Snapshot(root_.path()), before);

  testenv::WriteFile(root_ / "release", "");
  EXPECT_EQ(first.Wait(20000), 0);
  EXPECT_EQ(testenv::ReadFile(root_ / "record"), "start\nend\n");
}

TEST_F(TrovanixBinaryTest, ALockOfAnotherUserNeitherStopsNorSilencesAStart) {
  REQUIRE_PEER(::geteuid() == 0, "root, to hold a lock as another user");
  WriteConfig(0);
  // The root's run folders as a machine has them.
  ASSERT_EQ(platform::MakeDirs(root_ / "run/lock"), 0);
  for (const auto& [dir, mode] : std::map<std::string, mode_t>{
           {root_.path(), 0755}, {root_ / "run", 0755}, {root_ / "run/lock", 01777}})
    ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
  const std::string lock = root_ / "run/QuorvexTrovanix8.lock";
  std::string out;
  {
    // Another user holds a lock file in the folder everybody may write to,
    // and cannot create the program's own.
    testenv::OtherUserLock shared(root_ / "run/lock/QuorvexTrovanix8.lock");
    ASSERT_TRUE(shared.held());
    testenv::OtherUserLock own(lock);
    EXPECT_FALSE(own.held());
    EXPECT_EQ(Run({"/recv"}, &out), 0) << out;
    EXPECT_EQ(testenv::ReadFile(root_ / "record"), "start\nend\n");
  }
  // A lock file of another user (only root could have put it there) is not
  // taken: the start says so and runs.
  ASSERT_EQ(::unlink((root_ / "record").c_str()), 0);
  ASSERT_EQ(::unlink(lock.c_str()), 0);
  testenv::WriteFile(lock, "");
  ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
  testenv::OtherUserLock held(lock);
  ASSERT_TRUE(held.held());
  EXPECT_EQ(Run({"/recv"}, &out), 0) << out;
  EXPECT_EQ(testenv::ReadFile(root_ / "record"), "start\nend\n");
  EXPECT_NE(ReadLogs(data_, "trovanixreceive_")
                .find("Quorvex Trovanix 2008: the lock file " + lock +
                      " belongs to user 65534; this start runs without the single-instance lock"),
            std::string::npos)
      << ReadLogs(data_, "trovanixreceive_");
}

// A service account (cron without a login session) has no runtime folder
// run/user/<uid>; its starts are kept apart by a lock in its data folder.
TEST_F(TrovanixBinaryTest, AServiceAccountWithoutRuntimeFolderRunsOneStartAtATime) {
  REQUIRE_PEER(::geteuid() == 0, "root, to start the program as another user");
  const std::string account = root_ / "account";
  ASSERT_EQ(platform::MakeDirs(account), 0);
  const std::string start = account + "/start.sh", end = account + "/end.sh";
  enginetest::WriteScript(
      start, "touch '" + account + "/started'\nfor i in $(seq 400); do [ -e '" + account +
                 "/release' ] && break; sleep 0.05; done\necho start >> '" + account + "/record'");
  enginetest::WriteScript(end, "echo end >> '" + account + "/record'");
  ASSERT_TRUE(enginetest::WriteMainConfig(data_, [&](CMasterConfig& c) {
    c.m_CmdLineStart = start;
    c.m_CmdLineEnd = end;
  }));
  // As an administrator sets it up: the data folder belongs to the account,
  // the folders above it are the machine's.
  for (const std::string& dir : {account, root_ / "var/lib/brivane"})
    ASSERT_EQ(peers::Run({"/bin/chown", "-R", "65534:65534", dir}), 0);
  for (const char* dir : {"var", "var/lib"}) ASSERT_EQ(::chmod((root_ / dir).c_str(), 0755), 0);
  ASSERT_FALSE(platform::PathExists(root_ / "run/user/65534"));
  const auto asAccount = [](const std::string& option) {
    return std::vector<std::string>{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                    "--clear-groups",   TROVANIX_BINARY, option};
  };

  peers::Process first;
  ASSERT_TRUE(first.Start(asAccount("/recv"), root_ / "first.out"));
  for (int i = 0; i < 400 && !platform::PathExists(account + "/started"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(platform::PathExists(account + "/started")) << testenv::ReadFile(root_ / "first.out");

  const auto before = Snapshot(root_.path());
  std::string out;
  EXPECT_EQ(peers::Run(asAccount("/recv"), &out, 60000), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(Snapshot(root_.path()), before);

  testenv::WriteFile(account + "/release", "");
  EXPECT_EQ(first.Wait(20000), 0) << testenv::ReadFile(root_ / "first.out");
  EXPECT_EQ(testenv::ReadFile(account + "/record"), "start\nend\n");
  platform::FileStatus lock;
  ASSERT_EQ(platform::StatLink(data_ + "QuorvexTrovanix8.lock", lock), 0);
  EXPECT_EQ(lock.owner, 65534u);
}

// The process holds every password of the configuration: a crash under
// "ulimit -c unlimited" writes no core file, neither into the working
// folder nor to a core handler.
TEST_F(TrovanixBinaryTest, CrashedRunLeavesNoCoreFile) {
  WriteConfig(1, "touch '" + (root_ / "started") + "'\nfor i in $(seq 400); do [ -e '" +
                     (root_ / "release") + "' ] && break; sleep 0.05; done");
  const std::string work = root_ / "work";
  platform::MakeDirs(work);
  // Under AddressSanitizer too the signal ends the run as the system ends it.
  const char* asan = std::getenv("ASAN_OPTIONS");
  peers::Process run;
  ASSERT_TRUE(run.Start(
      {"/bin/sh", "-c", "cd \"$0\" && ulimit -c unlimited && exec \"$1\"", work, TROVANIX_BINARY},
      root_ / "run.out", {std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":handle_segv=0"}));
  for (int i = 0; i < 400 && !platform::PathExists(root_ / "started"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(platform::PathExists(root_ / "started")) << testenv::ReadFile(root_ / "run.out");

  ASSERT_EQ(::kill(run.pid(), SIGSEGV), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(run.pid(), &status, 0), run.pid());
  testenv::WriteFile(root_ / "release", "");
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_FALSE(WCOREDUMP(status));
  for (const auto& e : platform::ListDirectory(work)) ADD_FAILURE() << e.name;
}

// The data folder as the engine leaves it: one folder per account with
// delivered ".send" files beside queued ".mail" files.
TEST_F(TrovanixBinaryTest, ArchiveOptionPacksTheDeliveredFilesOfEveryAccountFolder) {
  ASSERT_TRUE(enginetest::WriteMainConfig(data_, [](CMasterConfig& c) {
    c.AddAccount("box0");
    c.AddAccount("box1");
    c.m_ArchivingOn = 1;
    c.m_ArchivingPeriod = 0;
    c.m_ArchivingDelete = 1;
  }));
  platform::MakeDirs(data_ + "box0");
  platform::MakeDirs(data_ + "box1");
  testenv::WriteFile(data_ + "box0/0A1B2C3D.send", "Subject: a\r\n\r\nfirst\r\n");
  testenv::WriteFile(data_ + "box0/0A1B2C3E.mail", "Subject: queued\r\n\r\nwaits\r\n");
  testenv::WriteFile(data_ + "box1/77AA88BB.send", "Subject: b\r\n\r\nsecond\r\n");

  std::string out;
  ASSERT_EQ(Run({"/archive"}, &out), 0) << out;
  auto archives = platform::ListDirectory(data_ + "Archives");
  ASSERT_EQ(archives.size(), 1u);
  const std::string all = archives[0].name;
  EXPECT_EQ(all.rfind("QTrovanixArchive_All_", 0), 0u) << all;
  bool ok = false;
  const auto entries = ziptest::ReadZip(data_ + "Archives/" + all, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(entries, (std::map<std::string, std::string>{
                         {"box0/0A1B2C3D.send", "Subject: a\r\n\r\nfirst\r\n"},
                         {"box1/77AA88BB.send", "Subject: b\r\n\r\nsecond\r\n"}}));
  EXPECT_FALSE(platform::PathExists(data_ + "box0/0A1B2C3D.send"));
  EXPECT_FALSE(platform::PathExists(data_ + "box1/77AA88BB.send"));
  EXPECT_TRUE(platform::PathExists(data_ + "box0/0A1B2C3E.mail"));
  EXPECT_NE(ReadLogs(data_, "trovanixreceive_").find("Archiving Complete of 2 files"),
            std::string::npos);

  // Two days later the day's archive takes what was delivered since.
  platform::RegistryStore store;
  const auto last = store.GetDword(CTrovanixApp::kRegistryKey, "LastArchiveTime");
  ASSERT_TRUE(last.has_value());
  ASSERT_TRUE(store.SetDword(CTrovanixApp::kRegistryKey, "LastArchiveTime", *last - 2 * 86400));
  testenv::WriteFile(data_ + "box1/77AA88BC.send", "third");
  ASSERT_EQ(Run({"/archive"}, &out), 0) << out;
  archives = platform::ListDirectory(data_ + "Archives");
  ASSERT_EQ(archives.size(), 2u);
  const std::string day = archives[0].name == all ? archives[1].name : archives[0].name;
  EXPECT_EQ(day.rfind("QTrovanixArchive_2", 0), 0u) << day;
  EXPECT_EQ(ziptest::ReadZip(data_ + "Archives/" + day),
            (std::map<std::string, std::string>{{"box1/77AA88BC.send", "third"}}));
  EXPECT_FALSE(platform::PathExists(data_ + "box1/77AA88BC.send"));
}

// An archive folder on a network file system that grants an exclusive lock
// only on a file open for writing (a stand-in preloaded into the program):
// the pass archives and leaves no lock file.
TEST_F(TrovanixBinaryTest, AnArchiveFolderThatLocksOnlyFilesOpenForWritingIsArchived) {
  const std::string preload = "LD_PRELOAD=" TROVANIX_FLOCK_NEEDS_WRITE;
  const std::string flock = testenv::FindProgram("flock");
  if (!flock.empty()) {
    // A folder opens only for reading: the stand-in refuses its lock.
    EXPECT_NE(peers::Run({flock, "-x", root_.path(), "true"}, nullptr, 60000, {preload}), 0);
  }
  ASSERT_TRUE(enginetest::WriteMainConfig(data_, [](CMasterConfig& c) {
    c.AddAccount("box0");
    c.m_ArchivingOn = 1;
    c.m_ArchivingPeriod = 0;
    c.m_ArchivingDelete = 1;
  }));
  platform::MakeDirs(data_ + "box0");
  testenv::WriteFile(data_ + "box0/0A1B2C3D.send", "Subject: a\r\n\r\nfirst\r\n");

  std::string out;
  ASSERT_EQ(peers::Run({TROVANIX_BINARY, "/archive"}, &out, 60000, {preload}), 0) << out;
  const auto archives = platform::ListDirectory(data_ + "Archives");
  ASSERT_EQ(archives.size(), 1u) << ReadLogs(data_, "trovanixreceive_");
  const std::string& name = archives[0].name;
  EXPECT_EQ(name.substr(name.size() - 4), ".zip") << name;  // not a lock file
  EXPECT_EQ(
      ziptest::ReadZip(data_ + "Archives/" + name),
      (std::map<std::string, std::string>{{"box0/0A1B2C3D.send", "Subject: a\r\n\r\nfirst\r\n"}}));
  EXPECT_FALSE(platform::PathExists(data_ + "box0/0A1B2C3D.send"));
}

TEST_F(TrovanixBinaryTest, ConsoleWithoutDisplayExitsWithAClearMessage) {
  std::string out;
  EXPECT_NE(Run({}, &out), 0);
  EXPECT_NE(out.find("DISPLAY"), std::string::npos) << out;
  EXPECT_NE(ReadLogs(data_, "trovanixreceive_").find("WAYLAND_DISPLAY"), std::string::npos);
}

}  // namespace
