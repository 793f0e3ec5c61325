#pragma once
#include <string>
#include <vector>

#include "transport/SMTPMessage.h"

class CMessage;

// Delivers the queued mail files of the selected account to the local mail
// server. The routing step below runs without a connection.
class CSmtpClient {
 public:
  CSmtpClient() = default;
  virtual ~CSmtpClient() = default;
  CSmtpClient(const CSmtpClient&) = delete;
  CSmtpClient& operator=(const CSmtpClient&) = delete;

  // Evaluates the configured routing rules for one mail: may add to, empty
  // or redirect `addresses` and sets theApp().m_nFileRouteMode and
  // m_strFileRouteFolder. `recipients` is the recipient list as built
  // before routing; it is not changed. Writes its trace to the send log.
  void ApplyRoutingRules(const CMessage& message, const std::vector<std::string>& recipients,
                         std::vector<bvEmailFramework::CSMTPAddress>& addresses);
};
