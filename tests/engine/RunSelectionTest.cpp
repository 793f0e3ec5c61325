/*
 * Tests SelectRun, which turns a lowered command line, the no-config flag and the account count
 * into a RunChoice, and CTrovanixApp::RunSelected, which acts on it. The table checks kind,
 * account index and the only-flags of each line. The fixture gives every test a fresh temporary
 * data folder, and the tests replace the app's receive, send and console hooks so they only record
 * whether a hook ran and what it returned.
 */
#include "engine/app/RunSelection.h"

#include <gtest/gtest.h>

#include "EngineTestUtil.h"
#include "engine/app/TrovanixApp.h"

namespace {

struct Row {
  const char* line;
  bool noConfig;
  int accounts;
  RunKind kind;
  int account;
  const char* flags;  // r s R a: recv, send, rss, archive only
};

// Letters come in a fixed order, so "/send /recv" gives "rs".
std::string Flags(const RunChoice& c) {
  std::string f;
  if (c.recvOnly) f += 'r';
  if (c.sendOnly) f += 's';
  if (c.rssOnly) f += 'R';
  if (c.archiveOnly) f += 'a';
  return f;
}

TEST(RunSelection, ChoosesTheRunFromTheLoweredCommandLine) {
  // Without a config every line but a usage request gives Console. The /pullnow index may follow
  // with or without spaces; a bare /pullnow is a plain engine run; an index below 0 or not below
  // the account count gives InvalidAccount, and 99999999999 is held at 2147483647.
  const Row rows[] = {
      {"", false, 2, RunKind::Engine, 0, ""},
      {"/recv", false, 2, RunKind::Engine, 0, "r"},
      {"/rss", false, 2, RunKind::Engine, 0, "R"},
      {"/archive", false, 2, RunKind::Engine, 0, "a"},
      {"/send /recv", false, 2, RunKind::Engine, 0, "rs"},
      {"/?", false, 2, RunKind::Usage, 0, ""},
      {"-h", false, 2, RunKind::Usage, 0, ""},
      {"/admin /h", false, 2, RunKind::Usage, 0, ""},
      {"/bogus", false, 2, RunKind::Usage, 0, ""},
      {"/bogus", true, 0, RunKind::Usage, 0, ""},
      {"/admin", false, 2, RunKind::Console, 0, ""},
      {"", true, 0, RunKind::Console, 0, ""},
      {"/recv", true, 0, RunKind::Console, 0, ""},
      {"/pullnow3", false, 4, RunKind::PullNow, 3, ""},
      {"/pullnow 3", false, 4, RunKind::PullNow, 3, ""},
      {"/pullnow  0", false, 1, RunKind::PullNow, 0, ""},
      {"/pullnow", false, 4, RunKind::Engine, 0, ""},
      {"/pullnow -1", false, 4, RunKind::InvalidAccount, -1, ""},
      {"/pullnow 99", false, 4, RunKind::InvalidAccount, 99, ""},
      {"/pullnow 4", false, 4, RunKind::InvalidAccount, 4, ""},
      {"/pullnow 99999999999", false, 4, RunKind::InvalidAccount, 2147483647, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    RunChoice c = SelectRun(row.line, row.noConfig, row.accounts);
    EXPECT_EQ(static_cast<int>(c.kind), static_cast<int>(row.kind));
    EXPECT_EQ(c.account, row.account);
    EXPECT_EQ(Flags(c), row.flags);
  }
}

class RunSelectedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trailing slash lets log file paths be joined to the folder directly.
    app_.m_strDataFolder = dir_.path() + "/";
    app_.m_bNoConfig = 0;
  }
  testenv::TempDir dir_;
  CTrovanixApp app_;
};

TEST_F(RunSelectedTest, PullNowOutsideTheAccountsIsLoggedAndRunsNothing) {
  // One account, so index 1 is already outside, as is -1.
  app_.m_Config.AddAccount("one")->m_PULL = 1;
  int calls = 0;
  app_.m_Hooks.receiveAccountMails = [&](CAccounts*) { ++calls; };
  app_.m_Hooks.sendAllLists = [&] { ++calls; };
  app_.RunSelected("/pullnow 1");
  app_.RunSelected("/pullnow -1");
  EXPECT_EQ(calls, 0);
  const std::string log = testenv::ReadLogs(app_.m_strDataFolder, "trovanixreceive_");
  EXPECT_NE(log.find("invalid account index 1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("invalid account index -1\n"), std::string::npos) << log;
}

TEST_F(RunSelectedTest, ConsoleWithoutDisplayFailsWithAMessageInTheLog) {
  // With no display variable set, the console hook must not run; the exit code is nonzero and the
  // log names DISPLAY.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(name);
  bool consoleRan = false;
  app_.m_Hooks.runAdminConsole = [&] {
    consoleRan = true;
    return 0;
  };
  app_.RunSelected("/admin");
  EXPECT_FALSE(consoleRan);
  EXPECT_NE(app_.m_nExitCode, 0);
  EXPECT_NE(testenv::ReadLogs(app_.m_strDataFolder, "trovanixreceive_").find("DISPLAY"),
            std::string::npos);
}

TEST_F(RunSelectedTest, ConsoleRunsWithAForcedQtPlatform) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The hook's return value becomes the app's exit code.
  app_.m_Hooks.runAdminConsole = [] { return 7; };
  app_.RunSelected("/admin");
  ::unsetenv("QT_QPA_PLATFORM");
  EXPECT_EQ(app_.m_nExitCode, 7);
}

TEST_F(RunSelectedTest, ConsoleModuleThatCannotBeLoadedIsReported) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // A program folder without the console module gives exit code 2 and a log line naming the module
  // path.
  app_.m_strProgramFolder = dir_.path() + "/";  // no console module there
  app_.RunSelected("/admin");
  ::unsetenv("QT_QPA_PLATFORM");
  EXPECT_EQ(app_.m_nExitCode, 2);
  EXPECT_NE(testenv::ReadLogs(app_.m_strDataFolder, "trovanixreceive_")
                .find("The administration console could not be loaded from " + dir_.path() +
                      "/trovanix-console.so"),
            std::string::npos);
}

}  // namespace
