#pragma once
#include <string>

#include "common/AppCore.h"
#include "platform/FileOps.h"
#include "support/TestEnv.h"

namespace transporttest {

// Everything written to the receive logs of the application's data folder.
inline std::string ReceiveLog(const CAppCore& app) {
  return testenv::ReadLogs(app.m_strDataFolder, "trovanixreceive_");
}

}  // namespace transporttest
