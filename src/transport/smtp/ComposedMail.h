#pragma once
#include <string>

#include "config/SMTPConfig.h"

namespace bvEmailFramework {

class CSMTPConnection;
class CSMTPMessage;

// Where a composed mail goes and the login it takes there.
struct SMTPLogin {
  std::string host;
  int port = 25;
  bool ssl = false;
  int authMethod = AUTH_NONE;
  std::string user;
  std::string password;
};

// The login of a configured server at `host`: its credentials only while
// its authentication switch is on.
SMTPLogin LoginOf(const CSMTPConfig& server, const std::string& host);

enum class ComposedMailResult { NotConnected, NotSent, Sent };

// Sends one mail the program composed itself (a warning, a feed item, the
// support report) on a session of its own: Connect, SendMessage, then
// Disconnect once connected. A failure is one line in log `logKind` of the
// connection's context: "<who>Failed to connect to email server : <reply>",
// or "Failed to send the SMTP message, error: <reply>" when the server did
// not take the mail or an attached file could not be read (the
// CSMTPException stops here).
ComposedMailResult SendComposedMail(CSMTPConnection& connection, const SMTPLogin& login,
                                    CSMTPMessage& message, int logKind, const std::string& who);

}  // namespace bvEmailFramework
