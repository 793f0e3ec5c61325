#pragma once
#include <chrono>
#include <string>

#include "common/AppCore.h"
#include "platform/FileOps.h"
#include "support/TestEnv.h"

// An application object whose logs go into a temporary folder.
struct LogEnv {
  testenv::TempDir dir;
  CAppCore app;
  LogEnv() { app.m_strDataFolder = dir.path() + "/"; }

  // Everything the receive (kind 0) or send (kind 1) logs hold.
  std::string Log(int kind) const {
    return testenv::ReadLogs(dir.path(), kind == 0 ? "trovanixreceive_" : "trovanixsend_");
  }
  std::string ReceiveLog() const { return Log(0); }
  std::string SendLog() const { return Log(1); }
};

using testenv::MsSince;
