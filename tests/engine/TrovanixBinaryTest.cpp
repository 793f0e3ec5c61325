#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestUtil.h"
#include "peers/Process.h"
#include "platform/FileOps.h"
#include "platform/Root.h"

namespace {

using enginetest::ReadLogs;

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

TEST_F(TrovanixBinaryTest, ConsoleWithoutDisplayExitsWithAClearMessage) {
  std::string out;
  EXPECT_NE(Run({}, &out), 0);
  EXPECT_NE(out.find("DISPLAY"), std::string::npos) << out;
  EXPECT_NE(ReadLogs(data_, "trovanixreceive_").find("WAYLAND_DISPLAY"), std::string::npos);
}

}  // namespace
