/*
 * Tests CAppCore's log writers with the clock fixed at a local moment and the data folder in a
 * temporary directory. The dated receive, send and RSS logs live under Logs/, start with a header
 * when new, and hold one stamped line per entry; the traffic log has its own format. Also covered
 * are password masking, file modes, day change, concurrent writers and trimming of an oversized
 * log.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "common/AppCore.h"
#include "common/DebugOutput.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "support/TestEnv.h"

namespace {

// Makes the log settings adjustable per test; shortening is always on so TrimLogFile acts, with
// the limit taken from shortenLength.
class TestApp : public CAppCore {
 public:
  int oldLogFormat = 1;
  int shortenLength = 0;
  int OldLogFormatOn() const override { return oldLogFormat; }
  int ShortenLogOn() const override { return 1; }
  int ShortenLogLength() const override { return shortenLength; }
};

// Formats in local time so the expected stamps hold in any time zone of the test machine.
std::string LocalText(std::time_t t, const char* fmt) {
  std::tm tm = platform::LocalTime(t);
  char buf[64];
  std::strftime(buf, sizeof buf, fmt, &tm);
  return buf;
}

class LogWriters : public ::testing::Test {
 protected:
  // A fixed clock makes every stamp and the date in each file name predictable; TearDown resets it
  // so later tests see the real time.
  void SetUp() override {
    now_ = testenv::LocalMoment(2024, 5, 17, 9, 8, 7);
    platform::Clock::SetFixed(now_);
    app_.m_strDataFolder = dir_.path() + "/";
    app_.m_strVersionText = "8,0,1,1060 x86";
    app_.m_strOSVersionName = "Debian GNU/Linux 12";
  }
  void TearDown() override { platform::Clock::Reset(); }

  // The version text's commas appear as dots in the header.
  std::string Header(std::time_t t) const {
    return "#Software: Brivane Trovanix\n#Version: 8.0.1.1060 x86\n"
           "#Windows Version: Debian GNU/Linux 12\n" +
           LocalText(t, "#Date: %Y-%m-%d %H:%M:%S\n") +
           "#Fields: Date Time sendreceive status pop account bytes from to\n";
  }
  std::string Stamp() const { return LocalText(now_, "%Y-%m-%d %H:%M:%S"); }
  std::string LogPath(const char* stem) const {
    return dir_ / ("Logs/" + std::string(stem) + "_2024-05-17.log");
  }

  testenv::TempDir dir_;
  TestApp app_;
  std::time_t now_ = 0;
};

// Permission bits of the path, or 0 when stat fails.
unsigned Mode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

}  // namespace

TEST_F(LogWriters, NewReceiveLogStartsWithTheHeaderAndEntriesHaveTwoBlanks) {
  app_.WriteOldLogEntry(LOG_RECEIVE, "first");
  // Text already ending in a line feed gets one more, so the second entry ends in a blank line;
  // the new file is 0600 in a 0700 folder.
  app_.WriteOldLogEntry(LOG_RECEIVE, "second\n", 1);
  const std::string path = LogPath("trovanixreceive");
  EXPECT_EQ(testenv::ReadFile(path),
            Header(now_) + Stamp() + "  first\n" + Stamp() + "  second\n\n");
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(Mode(dir_ / "Logs"), 0700u);
}

TEST_F(LogWriters, EntriesEndInOneLineFeedWithoutCarriageReturns) {
  const std::pair<const char*, const char*> cases[] = {
      {"send .\r : len 3", "send . : len 3\n"},
      {"SMTP Host: h:25\r\nError: x\r\n", "SMTP Host: h:25\nError: x\n\n"},
      {"\r\r\n", "\n\n"},
  };
  std::string expected = Header(now_);
  // Every CR is removed, alone or before LF, and the entry then gets its closing LF.
  for (const auto& c : cases) {
    app_.WriteOldLogEntry(LOG_SEND, c.first);
    expected += Stamp() + "  " + c.second;
  }
  EXPECT_EQ(testenv::ReadFile(LogPath("trovanixsend")), expected);
}

TEST_F(LogWriters, PasswordsInsideValuesNeverReachALogOrTheDebugOutput) {
  std::vector<std::string> debug;
  SetDebugOutputForTest([&debug](const std::string& line) { debug.push_back(line); });
  const std::string line =
      "Update RSS Feed for a : b : https://feed:Feed-Pa55@h/x.xml Server=h;PWD=Db-Pa55;";
  app_.WriteOldLogEntry(LOG_RSS, line);
  DebugOutput(line);
  SetDebugOutputForTest(nullptr);
  const std::string masked =
      "Update RSS Feed for a : b : https://feed:***@h/x.xml Server=h;PWD=***;";
  EXPECT_EQ(testenv::ReadFile(LogPath("trovanixrss")),
            Header(now_) + Stamp() + "  " + masked + "\n");
  EXPECT_EQ(debug, std::vector<std::string>{masked});

  // The traffic log masks the password in a host's user-info the same way, keeping user name and
  // host.
  app_.WriteTrafficLogEntry("u:Host-Pa55@pop.example:110", "acc", 0, 1, "a@b", "c@d", 200);
  const std::string traffic = testenv::ReadFile(LogPath("Trovanix"));
  EXPECT_EQ(traffic.find("Host-Pa55"), std::string::npos) << traffic;
  EXPECT_NE(traffic.find(" u:***@pop.example:110 acc 1 a@b c@d "), std::string::npos) << traffic;
}

TEST_F(LogWriters, KindsChooseTheirFiles) {
  app_.WriteOldLogEntry(LOG_SEND, "s");
  app_.WriteOldLogEntry(LOG_RSS, "r");
  app_.WriteOldLogEntry(LOG_WARNING, "w");
  app_.WriteOldLogEntry(LOG_ZIP, "z");
  // Warnings share the send file and ZIP entries the receive file; kind 2 has no file, so the
  // folder holds exactly three.
  app_.WriteOldLogEntry(2, "nowhere");
  EXPECT_EQ(testenv::ReadFile(LogPath("trovanixsend")),
            Header(now_) + Stamp() + "  s\n" + Stamp() + "  w\n");
  EXPECT_EQ(testenv::ReadFile(LogPath("trovanixrss")), Header(now_) + Stamp() + "  r\n");
  EXPECT_EQ(testenv::ReadFile(LogPath("trovanixreceive")), Header(now_) + Stamp() + "  z\n");
  EXPECT_EQ(platform::ListDirectory(dir_ / "Logs").size(), 3u);
}

TEST_F(LogWriters, SwitchedOffLogsWriteNothingButTheTrafficLog) {
  app_.oldLogFormat = 0;
  // With the old format off not even the Logs folder is made, yet the traffic log is still
  // written.
  app_.WriteOldLogEntry(LOG_RECEIVE, "x");
  EXPECT_FALSE(platform::PathExists(dir_ / "Logs"));
  app_.WriteTrafficLogEntry("pop.example.com", "acc", 0, 10, "a@b", "c@d", 200);
  EXPECT_TRUE(platform::PathExists(LogPath("Trovanix")));
}

TEST_F(LogWriters, TrafficLineHasBlankFreeFields) {
  app_.WriteTrafficLogHeader();
  app_.WriteTrafficLogHeader();  // the file is no longer empty
  // The header appears once because the second call finds the file non-empty. A blank host becomes
  // '-', and blanks inside fields become '_' after trimming. Direction 0 is RETR and 1 is SEND,
  // and an empty sender is '-'.
  app_.WriteTrafficLogEntry("  ", "My Account", 0, 1234, " John Doe <j@x.de> ", "a@b;c@d", 200);
  app_.WriteTrafficLogEntry("smtp.local", "acc", 1, 0, "", "x@y", 400);
  EXPECT_EQ(testenv::ReadFile(LogPath("Trovanix")),
            Header(now_) + Stamp() + " RETR 200 - My_Account 1234 John_Doe_<j@x.de> a@b;c@d \n" +
                Stamp() + " SEND 400 smtp.local acc 0 - x@y \n");
}

TEST_F(LogWriters, TrafficEntryWritesNoHeader) {
  // Without a prior WriteTrafficLogHeader call the file holds only the entry.
  app_.WriteTrafficLogEntry("s", "a", 0, 1, "f", "t", 200);
  EXPECT_EQ(testenv::ReadFile(LogPath("Trovanix")), Stamp() + " RETR 200 s a 1 f t \n");
}

TEST_F(LogWriters, ANewDayStartsANewFile) {
  app_.WriteOldLogEntry(LOG_RECEIVE, "today");
  const std::time_t tomorrow = now_ + 86400;
  // One day later the stamp names a new file, which gets its own header.
  platform::Clock::SetFixed(tomorrow);
  app_.WriteOldLogEntry(LOG_RECEIVE, "tomorrow");
  const std::string path = dir_ / "Logs/trovanixreceive_2024-05-18.log";
  EXPECT_EQ(testenv::ReadFile(path),
            Header(tomorrow) + LocalText(tomorrow, "%Y-%m-%d %H:%M:%S") + "  tomorrow\n");
}

TEST_F(LogWriters, EmptyDataFolderWritesBelowTheWorkingDirectory) {
  char old[PATH_MAX];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  // An empty data folder makes the paths relative, so they land under the working directory; it is
  // restored before the checks.
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  app_.m_strDataFolder.clear();
  app_.WriteOldLogEntry(LOG_RECEIVE, "relative");
  app_.WriteTrafficLogEntry("s", "a", 0, 1, "f", "t", 200);
  ASSERT_EQ(::chdir(old), 0);
  EXPECT_TRUE(platform::PathExists(LogPath("trovanixreceive")));
  EXPECT_TRUE(platform::PathExists(LogPath("Trovanix")));
}

TEST_F(LogWriters, UnwritableFolderCostsTheLineOnly) {
  // Missing parent folders are not created; every write is simply lost.
  app_.m_strDataFolder = dir_ / "missing/deeper/";
  app_.WriteOldLogEntry(LOG_RECEIVE, "lost");
  app_.WriteTrafficLogEntry("s", "a", 0, 1, "f", "t", 200);
  app_.WriteTrafficLogHeader();
  EXPECT_FALSE(platform::PathExists(dir_ / "missing"));
}

TEST_F(LogWriters, ConcurrentWritersKeepLinesWholeAndOneHeader) {
  // 8 threads write 200 lines of 100 copies of their own letter. Each line must come out whole and
  // made of one letter, with one header and 1600 lines in all.
  const int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < kLines; ++i)
        app_.WriteOldLogEntry(LOG_SEND, std::string(100, static_cast<char>('a' + t)));
    });
  for (auto& th : threads) th.join();
  std::string text = testenv::ReadFile(LogPath("trovanixsend"));
  ASSERT_EQ(text.compare(0, Header(now_).size(), Header(now_)), 0);
  text.erase(0, Header(now_).size());
  size_t lines = 0, pos = 0;
  const std::string prefix = Stamp() + "  ";
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    std::string line = text.substr(pos, end - pos);
    ASSERT_EQ(line.size(), prefix.size() + 100);
    ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0);
    ASSERT_EQ(line.find_first_not_of(line.back(), prefix.size()), std::string::npos);
    ++lines;
    pos = end + 1;
  }
  EXPECT_EQ(lines, static_cast<size_t>(kThreads * kLines));
}

TEST_F(LogWriters, TrimKeepsTheNewestHalfOfTheLimit) {
  app_.shortenLength = 100;  // 100,000 bytes
  const std::string path = dir_ / "trovanix.log";
  std::vector<std::string> lines;
  std::string full;
  for (int i = 0; i < 1000; ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d", i);
    lines.push_back(buf + std::string(95, '.'));
    full += lines.back() + "\n";
  }
  // Each line is four digits, 95 dots and LF, 100 bytes, so 1000 lines make exactly the limit.
  ASSERT_EQ(full.size(), 100000u);

  testenv::WriteFile(path, full.substr(100));  // 99,900 bytes: below the limit
  app_.TrimLogFile(path);
  EXPECT_EQ(testenv::ReadFile(path), full.substr(100));

  // The newest 500 lines, 50,000 bytes or half the limit, remain behind a fresh header; the file
  // keeps mode 0600 and no .bak is left.
  testenv::WriteFile(path, full);  // exactly the limit: trimmed
  app_.TrimLogFile(path);
  std::string expected = Header(now_);
  for (int i = 500; i < 1000; ++i) expected += lines[static_cast<size_t>(i)] + "\n";
  EXPECT_EQ(testenv::ReadFile(path), expected);
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_FALSE(platform::PathExists(path + ".bak"));

  // A last line without its line end is kept with one.
  testenv::WriteFile(path, full + "tail");
  app_.TrimLogFile(path);
  std::string text = testenv::ReadFile(path);
  EXPECT_EQ(text.substr(text.size() - 5), "tail\n");

  // An empty path and a missing file are ignored; the missing one is not created.
  app_.TrimLogFile("");
  app_.TrimLogFile(dir_ / "missing.log");
  EXPECT_FALSE(platform::PathExists(dir_ / "missing.log"));
}
