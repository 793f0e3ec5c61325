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
    const char* prefix = kind == 0 ? "trovanixreceive_" : "trovanixsend_";
    std::string all;
    for (const auto& e : platform::ListDirectory(dir / "Logs"))
      if (e.name.rfind(prefix, 0) == 0) all += testenv::ReadFile(dir / ("Logs/" + e.name));
    return all;
  }
  std::string ReceiveLog() const { return Log(0); }
  std::string SendLog() const { return Log(1); }
};

inline size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Milliseconds since `start`.
inline long long MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}
