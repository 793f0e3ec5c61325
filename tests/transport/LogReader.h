#pragma once
#include <string>

#include "common/AppCore.h"
#include "platform/FileOps.h"
#include "support/TestEnv.h"

namespace transporttest {

// Everything written to the receive logs of the application's data folder.
inline std::string ReceiveLog(const CAppCore& app) {
  std::string all;
  for (const auto& e : platform::ListDirectory(app.LogsFolder()))
    if (e.name.rfind("trovanixreceive_", 0) == 0) all += testenv::ReadFile(app.LogsFolder() + "/" + e.name);
  return all;
}

}  // namespace transporttest
