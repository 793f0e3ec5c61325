#pragma once
#include <sys/stat.h>

#include <functional>
#include <string>

#include "config/ConfigApp.h"
#include "platform/FileOps.h"
#include "support/TestEnv.h"

namespace enginetest {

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
