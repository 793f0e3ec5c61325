#pragma once
#include <string>

#include "common/AppCore.h"
#include "config/MasterConfig.h"

class CAccounts;

// Kind of a warning mail.
enum WarningKind {
  WARN_RSS_DOWNLOAD = 5,
  WARN_MAILBOX_CONNECTION = 6,
  WARN_DELIVERY = 7,
  WARN_ATTACHMENT = 8,
};

// The application object as the configuration store and the transport see
// it: the common part plus the one configuration object. The engine's
// CTrovanixApp derives from it and supplies the warning mails.
class CConfigApp : public CAppCore {
 public:
  CConfigApp() = default;
  ~CConfigApp() override = default;

  CMasterConfig m_Config;

  // Builds and sends one warning mail; the engine implements it.
  virtual bool SendWarningEmail(const std::string& recipient, const std::string& subject,
                                int kind, const std::string& text, const std::string& text2,
                                int domainAccount, CAccounts* account) {
    return false;
  }

  int OldLogFormatOn() const override { return m_Config.m_OldLogFormatOn; }
  int ShortenLogOn() const override { return m_Config.m_ShortenLogOn; }
  int ShortenLogLength() const override { return m_Config.m_ShortenLogLength; }
};

// The current application object as a CConfigApp. Aborts with a clear
// message when the current one is only a CAppCore (a test set-up fault).
CConfigApp& ConfigApp();
