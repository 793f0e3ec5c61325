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
#include "peers/XvfbDisplay.h"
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

  // Starts the program on Qt's offscreen platform (or with `env`) and waits
  // until it has loaded the console and stays in it: the sheet (or the
  // first-run wizard) is running modally.
  void ExpectConsoleRuns(const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {"QT_QPA_PLATFORM=offscreen"}) {
    std::vector<std::string> argv{TROVANIX_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    peers::Process program;
    const std::string out = root_ / "console.out";
    ASSERT_TRUE(program.Start(argv, out, env));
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

// Qt's VNC platform would serve the console to anyone on the network.
TEST_F(ConsoleBinaryTest, TheVncPlatformIsRefusedWithoutOpeningAPort) {
  WriteConfig();
  const int port = peers::FreePort();
  const std::string withPort = "vnc:port=" + std::to_string(port);
  for (const std::string& platform :
       {std::string("vnc"), withPort, "xcb;" + withPort, std::string(" VNC:size=800x600")}) {
    SCOPED_TRACE(platform);
    ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    ::setenv("DISPLAY", ":0", 1);
    std::string out;
    const int status = peers::Run({TROVANIX_BINARY, "/admin"}, &out, 60000);
    ::unsetenv("DISPLAY");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    EXPECT_EQ(status, 2) << out;
    EXPECT_NE(out.find("VNC"), std::string::npos) << out;
    EXPECT_NE(out.find("ssh -X"), std::string::npos) << out;
    EXPECT_FALSE(peers::WaitForPort(port, 200));
  }
  EXPECT_NE(testenv::ReadLogs(data_, "trovanixreceive_").find("ssh -X"), std::string::npos);
}

// As SSH X11 forwarding reaches a server: a display that admits only the
// holder of its cookie.
TEST_F(ConsoleBinaryTest, AForwardedDisplayWithItsCookieOpensTheConsole) {
  peers::XvfbDisplay display;
  REQUIRE_PEER(display.Start(root_.path()), display.why());
  WriteConfig();
  ::unsetenv("QT_QPA_PLATFORM");
  ExpectConsoleRuns({"/admin"},
                    {"DISPLAY=" + display.display(), "XAUTHORITY=" + display.authFile()});

  // Without the cookie the display refuses the console.
  const std::string stranger = root_ / "stranger.xauth";
  testenv::WriteFile(stranger, "");
  ::setenv("DISPLAY", display.display().c_str(), 1);
  ::setenv("XAUTHORITY", stranger.c_str(), 1);
  std::string out;
  const int status = peers::Run({TROVANIX_BINARY, "/admin"}, &out, 60000);
  ::unsetenv("DISPLAY");
  ::unsetenv("XAUTHORITY");
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  EXPECT_EQ(status, 2) << out;
  EXPECT_NE(out.find("could not open its display"), std::string::npos) << out;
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
