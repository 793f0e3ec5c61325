// The real trovanix program: the console opens for /admin and for a start
// without configuration when Qt has a platform, it is refused with a
// message without one, and
// an engine run never loads Qt.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "engine/EngineTestUtil.h"
#include "peers/Process.h"
#include "platform/Root.h"
#include "support/TestEnv.h"

namespace {

class ConsoleBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = platform::CommonAppDataFolder() + "brivane/Quorvex Trovanix 2008/";
  }

  void WriteConfig() {
    ASSERT_TRUE(enginetest::WriteMainConfig(data_, [](CMasterConfig& c) { c.AddAccount("box"); }));
  }

  // Starts the program on Qt's offscreen platform and waits until it has
  // loaded the console and stays in it: the sheet (or the first-run wizard)
  // is running modally.
  void ExpectConsoleRuns(const std::vector<std::string>& args) {
    std::vector<std::string> argv{TROVANIX_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    peers::Process program;
    const std::string out = root_ / "console.out";
    ASSERT_TRUE(program.Start(argv, out, {"QT_QPA_PLATFORM=offscreen"}));
    const std::string maps = "/proc/" + std::to_string(program.pid()) + "/maps";
    bool loaded = false;
    for (int i = 0; i < 400 && !loaded && program.Running(); ++i) {
      const std::string mapped = testenv::ReadFile(maps);
      loaded = mapped.find("trovanix-console.so") != std::string::npos &&
               mapped.find("libQt6Widgets") != std::string::npos;
      if (!loaded) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(loaded) << testenv::ReadFile(out);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(program.Running()) << testenv::ReadFile(out);
    program.Stop();
    EXPECT_EQ(testenv::ReadFile(out).find("could not be loaded"), std::string::npos);
  }

  testenv::TempDir root_;
  std::string data_;
};

TEST_F(ConsoleBinaryTest, AdminOpensTheConsoleOnTheOffscreenPlatform) {
  WriteConfig();
  ExpectConsoleRuns({"/admin"});
}

TEST_F(ConsoleBinaryTest, StartWithoutConfigurationOpensTheConsole) {
  ExpectConsoleRuns({"/recv"});
}

TEST_F(ConsoleBinaryTest, WithoutDisplayTheConsoleIsRefusedWithAMessage) {
  WriteConfig();
  // This test binary runs offscreen itself; the program must not inherit it.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(name);
  std::string out;
  EXPECT_EQ(peers::Run({TROVANIX_BINARY, "/admin"}, &out, 60000), 2);
  EXPECT_NE(out.find("DISPLAY"), std::string::npos) << out;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

TEST_F(ConsoleBinaryTest, ADisplayThatCannotBeOpenedEndsTheRunWithAMessage) {
  WriteConfig();
  ::unsetenv("QT_QPA_PLATFORM");
  ::setenv("DISPLAY", "127.0.0.1:97", 1);  // no X server answers there
  std::string out;
  const int status = peers::Run({TROVANIX_BINARY, "/admin"}, &out, 60000);
  ::unsetenv("DISPLAY");
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  EXPECT_EQ(status, 2) << out;
  EXPECT_NE(out.find("could not open its display"), std::string::npos) << out;
  EXPECT_NE(testenv::ReadLogs(data_, "trovanixreceive_").find("could not open its display"),
            std::string::npos);
}

TEST_F(ConsoleBinaryTest, TheProgramDoesNotLinkQt) {
  // The console is a module loaded only for a console run.
  std::string out;
  ASSERT_EQ(peers::Run({"/usr/bin/ldd", TROVANIX_BINARY}, &out), 0) << out;
  EXPECT_EQ(out.find("Qt6"), std::string::npos) << out;
  WriteConfig();
  EXPECT_EQ(peers::Run({TROVANIX_BINARY, "/recv"}, &out, 60000), 0) << out;
}

}  // namespace
