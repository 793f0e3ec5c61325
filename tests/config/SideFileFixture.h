/*
 * Gives each side-file test an empty temporary data folder and a CConfigApp whose data folder
 * points at it. It adds helpers to write, read and list files there and to read the receive log.
 * SetUp points the app at the folder before the test body runs, and TearDown resets the platform
 * clock so the next test starts from the real time.
 */
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XmlCheck.h"
#include "config/ConfigApp.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "support/TestEnv.h"

// A data folder of its own and an application object pointing at it.
class SideFileTest : public ::testing::Test {
 protected:
  // File names are appended straight to m_strDataFolder, as the logged paths compared with Path()
  // show, so the folder needs its trailing slash.
  void SetUp() override { app_.m_strDataFolder = dir_.path() + "/"; }
  void TearDown() override { platform::Clock::Reset(); }

  std::string Path(const std::string& name) const { return dir_ / name; }
  void Write(const std::string& name, const std::string& bytes) const {
    testenv::WriteFile(Path(name), bytes);
  }
  std::string Read(const std::string& name) const { return testenv::ReadFile(Path(name)); }

  std::string ReceiveLog() const {
    return testenv::ReadLogs(app_.m_strDataFolder, "trovanixreceive_");
  }

  // Names in the data folder that begin with `prefix`.
  std::vector<std::string> FilesStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& e : platform::ListDirectory(dir_.path()))
      if (e.name.rfind(prefix, 0) == 0) out.push_back(e.name);
    return out;
  }

  CMasterConfig& Config() { return app_.m_Config; }

  testenv::TempDir dir_;
  CConfigApp app_;
};
