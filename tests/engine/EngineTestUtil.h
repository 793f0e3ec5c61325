#pragma once
#include <sys/stat.h>

#include <functional>
#include <string>

#include "config/ConfigApp.h"
#include "peers/Dovecot.h"
#include "platform/FileOps.h"
#include "support/TestEnv.h"

namespace enginetest {

// What a server must receive for a stored mail: CRLF line ends, ending in CRLF.
inline std::string Canonical(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
  return out;
}

// Makes `account` fetch `user`'s mailbox on `server` with server type `type`
// (0 POP3, 1 IMAP, 2 POP3 over TLS, 3 IMAP over TLS).
inline void FetchFromDovecot(CAccounts& account, const peers::Dovecot& server, int type,
                             const std::string& user, const std::string& password) {
  account.m_POPHOST = "localhost";
  account.m_UID = user;
  account.m_PWD = password;
  account.m_SERVERTYPE = type;
  account.m_USESSL = type >= 2;
  account.m_PORT = server.PortOf(type);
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
