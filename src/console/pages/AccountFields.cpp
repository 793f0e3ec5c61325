/*
 * Shares server and password field rules between account screens. CheckConnection runs a real
 * login and logout with a console context built on the given configuration.
 */
#include "console/pages/AccountFields.h"

#include <algorithm>

#include "common/SecretMask.h"
#include "config/Accounts.h"
#include "config/MasterConfig.h"
#include "console/framework/ConsoleContext.h"
#include "console/framework/UiText.h"
#include "transport/mailbox/Pop3Connection.h"

QStringList ServerTypeNames() {
  return {QStringLiteral("POP3"), QStringLiteral("IMAP"), QStringLiteral("SPOP3"),
          QStringLiteral("SIMAP")};
}

QString DefaultPortText(int serverType) {
  static const char* const kPorts[] = {"110", "143", "995", "993"};
  // Indexes outside 0-3 fall back to "110".
  return QString::fromLatin1(serverType >= 0 && serverType < 4 ? kPorts[serverType] : "110");
}

bool IsValidPasswordText(const QString& password) {
  // Compares UTF-16 code units against the range.
  return !password.isEmpty() && std::all_of(password.begin(), password.end(), [](QChar c) {
    return c.unicode() >= 0x21 && c.unicode() <= 0xFA;
  });
}

QString CheckConnection(CMasterConfig& config, const std::string& host, const std::string& user,
                        const std::string& password, int port, int serverType) {
  const MailboxAccess access = MailboxAccessOf(serverType);
  // Protocol 0 means the server type has no mailbox access; the empty answer means no check was
  // made.
  if (access.protocol == 0) return QString();
  const int protocol = access.protocol;
  // Typed, perhaps not yet applied: the loaded configuration does not know it.
  const KnownSecretsInUse inUse({password});
  CConsoleContext context(config);
  bvEmailFramework::CPop3Connection connection(context);
  connection.SetTimeout(CMasterConfig::TimeoutMs(config.m_poptimeout));
  connection.m_bUseSSL = access.tls ? 1 : 0;
  if (connection.m_bUseSSL) connection.SetSSLMode(1);
  // On failure nothing is disconnected; the failure text is returned at once.
  if (!connection.Connect(host, user, password, port, protocol)) return ResText(665);
  connection.DisConnect(protocol);
  return ResText(666);
}
