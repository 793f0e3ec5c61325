#pragma once
#include <string>

#include "engine/app/TrovanixApp.h"
#include "platform/FileOps.h"
#include "support/TestEnv.h"

namespace enginetest {

// An application with its data folder in a temporary folder.
struct AppEnv {
  testenv::TempDir dir;
  CTrovanixApp app;

  AppEnv() { app.m_strDataFolder = dir.path() + "/"; }

  // Writes a mail file into the temporary folder; returns its path.
  std::string WriteMail(const std::string& name, const std::string& text) const {
    std::string path = dir / name;
    testenv::WriteFile(path, text);
    return path;
  }

  // Everything written to the send logs so far.
  std::string SendLog() const { return testenv::ReadLogs(app.m_strDataFolder, "trovanixsend_"); }
};

}  // namespace enginetest
