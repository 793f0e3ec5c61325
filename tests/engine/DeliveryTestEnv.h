#pragma once
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/StrUtil.h"
#include "config/Accounts.h"
#include "engine/app/TrovanixApp.h"
#include "platform/FileOps.h"
#include "support/TestEnv.h"

namespace enginetest {

// The application with the warning mails recorded instead of sent.
class RecordingApp : public CTrovanixApp {
 public:
  using CTrovanixApp::SendWarningEmail;
  std::vector<std::string> warnings;  // "<kind>|<subject>|<text>"
  // Called with each line of the send log once it is written.
  std::function<void(const std::string&)> onSendLog;

  void WriteOldLogEntry(int kind, const std::string& text, int unused = 1) override {
    CTrovanixApp::WriteOldLogEntry(kind, text, unused);
    if (kind == LOG_SEND && onSendLog) onSendLog(text);
  }

  bool SendWarningEmail(const std::string& recipient, const std::string& subject, int kind,
                        const std::string& text, const std::string& text2, int domainAccount,
                        CAccounts* account) override {
    warnings.push_back(Format("%d|%s|%s", kind, subject.c_str(), text.c_str()));
    return true;
  }
};

// A data folder in a temporary folder, one SMTP server (the default) and
// one single account "box" delivering to alice@corp.example; no database.
struct DeliveryEnv {
  testenv::TempDir dir;
  RecordingApp app;
  CMasterConfig& config = app.m_Config;
  CAccounts* account = nullptr;

  explicit DeliveryEnv(int smtpPort) {
    app.m_strDataFolder = dir.path() + "/";
    config.m_UseDatabase = 0;
    config.m_smtptimeout = 10;
    config.m_SMTPServers.push_back(
        CSMTPConfig("local", "127.0.0.1", smtpPort, "postmaster@corp.example", 0, 0, "", "", 0, 1));
    account = AddAccount("box", "alice@corp.example");
  }

  // The fetched-mail database, SQLite in the temporary folder.
  void UseDatabase() {
    config.m_UseDatabase = 1;
    config.m_DatabaseType = 1;
    config.m_AccessDatabase = dir / "pulled.db";
  }

  CAccounts* AddAccount(const std::string& name, const std::string& dest, int domain = 0) {
    CAccounts* a = config.AddAccount(name);
    a->m_DEST = dest;
    a->m_ISMULTIPLE = domain;
    a->ParseDomains();
    return a;
  }

  std::string AccountFolder(const std::string& name = "box") const {
    return app.m_strDataFolder + name + "/";
  }

  // Writes a queued mail file of the account; returns its path.
  std::string Queue(const std::string& fileName, const std::string& text,
                    const std::string& accountName = "box") const {
    platform::MakeDirs(AccountFolder(accountName));
    const std::string path = AccountFolder(accountName) + fileName;
    testenv::WriteFile(path, text);
    return path;
  }

  std::vector<std::string> Files(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& e : platform::ListDirectory(folder))
      if (e.isFile) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
  }

  // Everything written to the send and traffic logs so far.
  std::string SendLog() const { return testenv::ReadLogs(app.m_strDataFolder, "trovanixsend_"); }
  std::string TrafficLog() const { return testenv::ReadLogs(app.m_strDataFolder, "Trovanix_"); }
};

// A mail text with CRLF line ends, as a server stores it.
inline std::string Crlf(const std::string& lfText) {
  std::string out;
  for (char c : lfText) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace enginetest
