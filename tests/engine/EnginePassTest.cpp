/*
 * Tests of the engine's pass order, the pull-now request, the start log line and the command-line
 * and process helpers. The fixture replaces each pass step with a hook that appends a word to one
 * record file, and points the start, virus-check and end commands at shell scripts that append to
 * the same file. The file's content therefore shows the order of calls across in-process hooks and
 * child processes. Each test runs the application and compares that record, or a log, with an
 * expected string.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>

#include <string>
#include <vector>

#include "EngineTestUtil.h"
#include "common/StrUtil.h"
#include "config/Accounts.h"
#include "engine/app/TrovanixApp.h"
#include "platform/Spawn.h"

namespace {

using enginetest::WriteScript;
using testenv::ReadLogs;

// An application whose passes and external commands all note themselves,
// in the order they run, in one record file.
class EnginePassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.m_strDataFolder = dir_.path() + "/data/";
    platform::MakeDirs(app_.m_strDataFolder);
    // The three configured commands below are expected to run in every pass test, so the fixture
    // leaves this switch at 0.
    app_.m_bNoConfig = 0;
    record_ = dir_ / "record";
    testenv::WriteFile(record_, "");

    // Account "b" has its pull switch on: the full pass must skip it, while PullNow(1) picks it.
    app_.m_Config.AddAccount("a");
    app_.m_Config.AddAccount("b")->m_PULL = 1;
    app_.m_Config.AddAccount("c");
    // A default SMTP server keeps the send pass away from the empty-list branch, which
    // EmptySmtpServerListStillRunsTheVirusCheck tests on its own.
    app_.m_Config.m_SMTPServers.emplace_back();

    // The start command takes a moment, so a pass that did not wait for it
    // would note itself first.
    app_.m_Config.m_CmdLineStart = Script("start", "sleep 0.2; echo start >> '" + record_ + "'");
    app_.m_Config.m_CmdLineVirusCheck = Script("virus", "echo virus >> '" + record_ + "'");
    app_.m_Config.m_CmdLineEnd = Script("end", "echo end >> '" + record_ + "'");

    // Each hook only notes its step, so no mail, feed or archive work happens and the record holds
    // only the call order.
    CEngineHooks& h = app_.m_Hooks;
    h.receiveAccountMails = [this](CAccounts* a) { Note("receive " + a->m_sAccountName); };
    h.sendAllLists = [this] { Note("send"); };
    h.sendAccountList = [this](int i) { Note(Format("send %d", i)); };
    h.readRssFile = [this] { Note("read rss"); };
    h.updateAllFeeds = [this] { Note("feeds"); };
    h.saveRssFile = [this] { Note("save rss"); };
    h.reorgArchive = [this] { Note("archive"); };
  }

  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = dir_ / name;
    WriteScript(path, body);
    return path;
  }
  // Reads the whole record and writes it back with one more line, so the hooks and the scripts'
  // ">>" appends share one file in call order.
  void Note(const std::string& what) {
    testenv::WriteFile(record_, testenv::ReadFile(record_) + what + "\n");
  }
  std::string Record() const { return testenv::ReadFile(record_); }

  testenv::TempDir dir_;
  CTrovanixApp app_;
  std::string record_;
};

// "start" coming first despite the start script's 0.2 s sleep shows the pass waits for that
// command before receiving.
TEST_F(EnginePassTest, FullPassRunsEveryStepInOrderAndSkipsPullAccounts) {
  app_.RunSelected("");
  EXPECT_EQ(Record(),
            "start\nreceive a\nreceive c\nvirus\nsend\nread rss\nfeeds\nsave rss\narchive\nend\n");
}

TEST_F(EnginePassTest, SinglePassOptionsRestrictThePass) {
  struct Row {
    const char* line;
    const char* record;
  } rows[] = {
      {"/recv", "start\nreceive a\nreceive c\nend\n"},
      {"/send", "start\nvirus\nsend\nend\n"},
      {"/rss", "start\nread rss\nfeeds\nsave rss\nend\n"},
      {"/archive", "start\narchive\nend\n"},
      {"/send /recv", "start\nend\n"},
  };
  // Each row starts from an empty record and cleared only-flags, so the previous row's option
  // cannot restrict this one.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    testenv::WriteFile(record_, "");
    app_.m_bRecvOnly = app_.m_bSendOnly = app_.m_bRssOnly = app_.m_bArchiveOnly = 0;
    // With "/send /recv" only start and end run, so two options together select neither their
    // receive nor their send steps.
    app_.RunSelected(row.line);
    EXPECT_EQ(Record(), row.record);
  }
}

// With no SMTP servers the virus check still runs, but the send hook does not, and the send log
// gets the empty-list line.
TEST_F(EnginePassTest, EmptySmtpServerListStillRunsTheVirusCheck) {
  app_.m_Config.m_SMTPServers.clear();
  app_.RunSelected("/send");
  EXPECT_EQ(Record(), "start\nvirus\nend\n");
  EXPECT_NE(ReadLogs(app_.m_strDataFolder, "trovanixsend_").find("*** SMTP Server list empty ***"),
            std::string::npos);
}

TEST_F(EnginePassTest, PullNowReceivesAndSendsOnlyAnAccountWithItsPullSwitchOn) {
  // Index 1 is "b": PullNow returns 0 and runs only that account's receive and its own send list.
  // Index 0 is "a", whose pull switch is off, so PullNow returns 1 and notes nothing.
  EXPECT_EQ(app_.PullNow(1), 0);
  EXPECT_EQ(Record(), "receive b\nsend 1\n");
  testenv::WriteFile(record_, "");
  EXPECT_EQ(app_.PullNow(0), 1);
  EXPECT_EQ(Record(), "");
}

TEST_F(EnginePassTest, EngineLogLineNamesDataFolderCommandLineAndVersion) {
  app_.m_strVersion = "8.0.1.1060";
  app_.SetCommandLine({"/opt/trovanix", "/RECV"});
  app_.RunEngine();
  const std::string log = ReadLogs(app_.m_strDataFolder, "trovanixreceive_");
  // The log holds a line of asterisks, and then a line with the data folder, the command line
  // joined by blanks, and the version in parentheses.
  EXPECT_NE(log.find(" \n******************************\n"), std::string::npos) << log;
  EXPECT_NE(log.find(": " + app_.m_strDataFolder + " on /opt/trovanix /RECV (8.0.1.1060)\n"),
            std::string::npos)
      << log;
}

// The start script in a folder with a blank runs. The virus command with " arg" appended and the
// missing end program both leave no line, and neither stops the send step.
TEST_F(EnginePassTest, CommandPathWithBlanksRunsAndCommandWithArgumentsFailsSilently) {
  platform::MakeDirs(dir_ / "my tools");
  const std::string spaced = dir_ / "my tools/start.sh";
  WriteScript(spaced, "echo spaced >> '" + record_ + "'");
  app_.m_Config.m_CmdLineStart = spaced;
  app_.m_Config.m_CmdLineVirusCheck = Script("virus", "echo virus >> '" + record_ + "'") + " arg";
  app_.m_Config.m_CmdLineEnd = dir_ / "missing-program";
  app_.RunSelected("/send");
  EXPECT_EQ(Record(), "spaced\nsend\n");
}

// Blank lines give no arguments, and blanks or tabs split words outside quotes. A quoted span
// keeps its blanks, an unclosed quote runs to the end of the line, and quotes inside a word join
// their text to it ("a\"b c\"d" gives "ab cd").
TEST(SplitCommandLine, QuotedProgramKeepsItsBlanksAndArgumentsSplitAtBlanks) {
  using V = std::vector<std::string>;
  struct Row {
    const char* line;
    V argv;
  } rows[] = {
      {"", V{}},
      {"   ", V{}},
      {"/bin/true", V{"/bin/true"}},
      {"\"/opt/my tools/x.sh\"", V{"/opt/my tools/x.sh"}},
      {"\"/opt/x.sh arg\"", V{"/opt/x.sh arg"}},
      {"\"/opt/x.sh\" a \"b c\"  d", V{"/opt/x.sh", "a", "b c", "d"}},
      {"/bin/echo a\tb", V{"/bin/echo", "a", "b"}},
      {"\"/opt/unclosed x", V{"/opt/unclosed x"}},
      {"x.sh a\"b c\"d", V{"x.sh", "ab cd"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(platform::SplitCommandLine(row.line), row.argv);
  }
}

TEST(SpawnProcess, WaitsForTheExitAndReportsAProgramThatCannotStart) {
  int status = -1, error = 0;
  // With waiting on, SpawnProcess returns true and fills a wait status; the shell's exit 3 comes
  // back through WEXITSTATUS.
  ASSERT_TRUE(platform::SpawnProcess({"/bin/sh", "-c", "exit 3"}, true, &status, &error));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  // A program that cannot start makes SpawnProcess return false, with the errno value (ENOENT
  // here) in `error`.
  EXPECT_FALSE(platform::SpawnProcess({"/nonexistent/program"}, true, &status, &error));
  EXPECT_EQ(error, ENOENT);
}

TEST(SpawnProcess, ChildGetsTheDefaultSigpipeTheProgramIgnores) {
  // The test process ignores SIGPIPE. The child killing itself with SIGPIPE and dying of it shows
  // the child runs with the default action.
  auto previous = std::signal(SIGPIPE, SIG_IGN);
  int status = 0;
  ASSERT_TRUE(platform::SpawnProcess({"/bin/sh", "-c", "kill -PIPE $$; exit 0"}, true, &status));
  // The previous handler is put back before the checks, so later tests in this process keep the
  // handler they had.
  std::signal(SIGPIPE, previous);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
}

}  // namespace
