#pragma once
#include <string>

#include "common/AppCore.h"
#include "config/ConfigContext.h"
#include "config/MasterConfig.h"

// The application object as the configuration store and the transport see
// it: the common part plus the one configuration object. The engine's
// CTrovanixApp derives from it and supplies the warning mails. It is the
// context its configuration object and the transport and RSS classes take.
class CConfigApp : public CAppCore, public CConfigContext {
 public:
  CConfigApp() : m_Config(*this) {}
  ~CConfigApp() override = default;

  CMasterConfig m_Config;

  CMasterConfig& Settings() override { return m_Config; }
  std::string DomainName() const override { return m_Config.m_DomainName; }

  int OldLogFormatOn() const override { return m_Config.m_OldLogFormatOn; }
  int ShortenLogOn() const override { return m_Config.m_ShortenLogOn; }
  int ShortenLogLength() const override { return m_Config.m_ShortenLogLength; }
};
