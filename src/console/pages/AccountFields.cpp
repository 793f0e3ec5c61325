#include "console/pages/AccountFields.h"

#include <algorithm>

#include "config/MasterConfig.h"
#include "console/framework/UiText.h"
#include "transport/mailbox/Pop3Connection.h"

QStringList ServerTypeNames() {
  return {QStringLiteral("POP3"), QStringLiteral("IMAP"), QStringLiteral("SPOP3"),
          QStringLiteral("SIMAP")};
}

QString DefaultPortText(int serverType) {
  static const char* const kPorts[] = {"110", "143", "995", "993"};
  return QString::fromLatin1(serverType >= 0 && serverType < 4 ? kPorts[serverType] : "110");
}

bool IsValidPasswordText(const QString& password) {
  return !password.isEmpty() && std::all_of(password.begin(), password.end(), [](QChar c) {
    return c.unicode() >= 0x21 && c.unicode() <= 0xFA;
  });
}

QString CheckConnection(int timeoutSeconds, const std::string& host, const std::string& user,
                        const std::string& password, int port, int serverType) {
  if (serverType < 0 || serverType > 3) return QString();
  const int protocol = serverType == 0 || serverType == 2 ? 1 : 2;
  bvEmailFramework::CPop3Connection connection;
  connection.SetTimeout(CMasterConfig::TimeoutMs(timeoutSeconds));
  connection.m_bUseSSL = serverType >= 2 ? 1 : 0;
  if (connection.m_bUseSSL) connection.SetSSLMode(1);
  if (!connection.Connect(host, user, password, port, protocol)) return ResText(665);
  connection.DisConnect(protocol);
  return ResText(666);
}
