#pragma once
#include <sys/stat.h>

#include <functional>
#include <string>

#include "config/ConfigApp.h"
#include "platform/FileOps.h"
#include "support/TestEnv.h"

namespace enginetest {

// Everything written to the logs of `dataFolder` whose names begin with
// `prefix` ("trovanixreceive_", "trovanixsend_").
inline std::string ReadLogs(const std::string& dataFolder, const std::string& prefix) {
  std::string all;
  for (const auto& e : platform::ListDirectory(dataFolder + "Logs"))
    if (e.name.rfind(prefix, 0) == 0) all += testenv::ReadFile(dataFolder + "Logs/" + e.name);
  return all;
}

// An executable shell script.
inline void WriteScript(const std::string& path, const std::string& body) {
  testenv::WriteFile(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0700);
}

// Writes the main configuration file of `dataFolder` from a configuration
// that `fill` sets up.
inline bool WriteMainConfig(const std::string& dataFolder,
                            const std::function<void(CMasterConfig&)>& fill) {
  CConfigApp app;
  app.m_strDataFolder = dataFolder;
  platform::MakeDirs(dataFolder);
  fill(app.m_Config);
  return app.m_Config.SaveConfig();
}

}  // namespace enginetest
