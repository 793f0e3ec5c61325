#pragma once
#include <ctime>
#include <string>

#include "common/Context.h"
#include "common/Util.h"

// The part of the application object that the common services own: folders,
// version texts, computer name, the utility object and the log writers.
// The configuration layer (CConfigApp) and the engine (CTrovanixApp) derive
// from it; the program's start makes the one instance, and a test makes its
// own. It is the context (common/Context.h) that the engine hands down to
// the classes below it; nothing reaches it through a global.
class CAppCore : public virtual CContext {
 public:
  CAppCore() = default;
  virtual ~CAppCore() = default;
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

  // Log writers. They never fail their caller: a line that cannot be
  // written is lost and the reason goes to the system log (debug level).
  // Files live in "<data folder>Logs" (relative "Logs" when the data folder
  // is empty), are readable by the owner only and end their lines in "\n";
  // a new file begins with the five header lines.
  //
  // One line "<time>  <text>" in the day's receive, send or RSS log, while
  // OldLogFormatOn().
  void WriteOldLogEntry(int kind, const std::string& text, int unused = 1) override;
  // One line per fetched (direction 0) or sent (1) mail in the day's
  // traffic log, whatever OldLogFormatOn() says.
  void WriteTrafficLogEntry(const std::string& server, const std::string& account, int direction,
                            long long bytes, const std::string& from, const std::string& to,
                            int status);
  // The header lines of the day's traffic log when that file is empty.
  void WriteTrafficLogHeader();
  // Writes nothing.
  void WriteDebugLog(const std::string& text) override;
  // A file of at least ShortenLogLength() x 1000 bytes is rewritten with a
  // fresh header and its lines that end in the newest half of that limit.
  void TrimLogFile(const std::string& path);
  virtual void ZipLogFiles() {}

  std::string DataFolder() const override { return m_strDataFolder; }
  std::string Version() const override { return m_strVersion; }
  std::string ComputerName() const override { return m_strComputerName; }
  void SetComputerName(const std::string& name) override { m_strComputerName = name; }
  const CUtil& Util() const override { return m_Util; }

  // The configuration switches the log writers read; the configuration
  // layer answers them from CMasterConfig.
  virtual int OldLogFormatOn() const { return 1; }
  virtual int ShortenLogOn() const { return 0; }
  virtual int ShortenLogLength() const { return 0; }

  std::string LogsFolder() const;
  // The five header lines of a new log file.
  std::string LogHeader(const std::tm& tm) const;

 private:
  std::string EnsureLogsFolder(bool reportFailure);
  // Appends `line` to the day's traffic log, after `header` when the file
  // is empty.
  void AppendTrafficLog(const std::tm& tm, const std::string& header, const std::string& line);
  static std::string TrafficLogPath(const std::string& folder, const std::tm& tm);
};
