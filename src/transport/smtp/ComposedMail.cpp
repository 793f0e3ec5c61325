/*
 * Builds an SMTP login from a configured server and sends one composed message over a
 * caller-supplied connection. It maps the connect and send outcomes to ComposedMailResult and
 * writes one failure line to the connection's context log.
 */
#include "transport/smtp/ComposedMail.h"

#include "common/StrUtil.h"
#include "transport/smtp/SMTPConnection.h"

namespace bvEmailFramework {

// The host comes from the argument, not from the config. With authentication off, the method
// becomes AUTH_NONE and the user and password are empty, so configured credentials never reach
// Connect.
SMTPLogin LoginOf(const CSMTPConfig& server, const std::string& host) {
  const bool auth = server.m_UseAuthentication != 0;
  return SMTPLogin{host,
                   server.m_Port,
                   server.m_UseSSL != 0,
                   auth ? server.m_AuthMethod : AUTH_NONE,
                   auth ? server.m_User : std::string(),
                   auth ? server.m_Pass : std::string()};
}

ComposedMailResult SendComposedMail(CSMTPConnection& connection, const SMTPLogin& login,
                                    CSMTPMessage& message, int logKind, const std::string& who) {
  CContext& log = connection.Context();
  if (!connection.Connect(login.host, login.authMethod, login.user, login.password, login.port,
                          login.ssl)) {
    log.WriteOldLogEntry(logKind, who + "Failed to connect to email server : " +
                                      connection.GetLastCommandResponse());
    // A failed connect returns before Disconnect, so only a connected session is ever
    // disconnected.
    return ComposedMailResult::NotConnected;
  }
  bool sent = false;
  // A CSMTPException from SendMessage counts as a plain send failure, so the reply logged below is
  // whatever GetLastCommandResponse holds after the throw.
  try {
    sent = connection.SendMessage(message);
  } catch (const CSMTPException&) {
    sent = false;
  }
  // Unlike the connect failure line, this line carries no `who` prefix.
  if (!sent)
    log.WriteOldLogEntry(logKind, Format("Failed to send the SMTP message, error: %s",
                                         connection.GetLastCommandResponse().c_str()));
  // Disconnect runs whether or not the send worked, and after the log line, so the logged reply is
  // still the one SendMessage left.
  connection.Disconnect(true);
  return sent ? ComposedMailResult::Sent : ComposedMailResult::NotSent;
}

}  // namespace bvEmailFramework
