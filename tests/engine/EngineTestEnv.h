#pragma once
#include <string>

#include "engine/TrovanixApp.h"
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
  std::string SendLog() const {
    std::string all;
    for (const auto& e : platform::ListDirectory(app.LogsFolder()))
      if (e.name.rfind("trovanixsend_", 0) == 0)
        all += testenv::ReadFile(app.LogsFolder() + "/" + e.name);
    return all;
  }
};

// Number of times `needle` occurs in `text`.
inline int CountOf(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

}  // namespace enginetest
