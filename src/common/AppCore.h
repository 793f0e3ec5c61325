#pragma once
#include <string>

#include "common/Util.h"

// Log file chosen by a log call.
enum LogKind { LOG_RECEIVE = 0, LOG_SEND = 1, LOG_ZIP = 3, LOG_RSS = 4, LOG_WARNING = 5 };

// The part of the application object that the common services own: folders,
// version texts, computer name, the utility object and the log writers.
// The configuration layer (CConfigApp) and the engine (CTrovanixApp) derive
// from it; exactly one instance is current at a time, reachable through
// AppCore(). Constructing one makes it current, destroying it restores the
// previous one, so a test replaces the application by constructing its own.
class CAppCore {
 public:
  CAppCore();
  virtual ~CAppCore();
  CAppCore(const CAppCore&) = delete;
  CAppCore& operator=(const CAppCore&) = delete;

  CUtil m_Util;
  std::string m_strDataFolder;     // ends in '/', or empty
  std::string m_strProgramFolder;  // ends in '/'
  std::string m_strVersion;
  std::string m_strVersionText;
  std::string m_strOSVersionName;
  std::string m_strComputerName;

  static std::string GetComputerNameString();

  // Log writers. They never fail their caller.
  void WriteOldLogEntry(int kind, const std::string& text, int unused = 1);
  void WriteTrafficLogEntry(const std::string& server, const std::string& account, int direction,
                            long long bytes, const std::string& from, const std::string& to,
                            int status);
  void WriteTrafficLogHeader();
  void WriteDebugLog(const std::string& text);
  void TrimLogFile(const std::string& path);
  virtual void ZipLogFiles() {}

  // The configuration switches the log writers read; the configuration
  // layer answers them from CMasterConfig.
  virtual int OldLogFormatOn() const { return 1; }
  virtual int ShortenLogOn() const { return 0; }
  virtual int ShortenLogLength() const { return 0; }

  std::string LogsFolder() const;

 private:
  CAppCore* previous_ = nullptr;
};

// The current application object (a default one when none was constructed).
CAppCore& AppCore();
