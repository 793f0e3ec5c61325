#pragma once
#include <string>

#include "common/Context.h"

class CAccounts;
class CMasterConfig;

// Kind of a warning mail.
enum WarningKind {
  WARN_RSS_DOWNLOAD = 5,
  WARN_MAILBOX_CONNECTION = 6,
  WARN_DELIVERY = 7,
  WARN_ATTACHMENT = 8,
};

// The context of a class that also reads the settings or sends warning
// mails: the one configuration object, and the warning mails the engine
// builds and sends. CConfigApp is one.
class CConfigContext : public virtual CContext {
 public:
  virtual CMasterConfig& Settings() = 0;
  // Builds and sends one warning mail; the engine implements it.
  virtual bool SendWarningEmail(const std::string& recipient, const std::string& subject, int kind,
                                const std::string& text, const std::string& text2,
                                int domainAccount, CAccounts* account) {
    return false;
  }
};
