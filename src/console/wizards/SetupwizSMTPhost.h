#pragma once
#include <QString>
#include <memory>

#include "console/framework/ExtResizablePropertyPage.h"

namespace Ui {
class CSetupwizSMTPhost;
}

class UiServices;

// Second page of the first-run SMTP wizard (dialog 238): the local SMTP
// server and its port. Next refuses an empty host, which would make a
// server without a name, and a port text that is no port (D42).
class CSetupwizSMTPhost : public CExtResizablePropertyPage {
  Q_OBJECT

 public:
  explicit CSetupwizSMTPhost(UiServices& ui);
  ~CSetupwizSMTPhost() override;

  bool OnSetActive() override;
  int OnWizardNext() override;

  // Filled when the user goes on.
  QString m_strHost;
  QString m_strPort;

 private:
  UiServices& m_Ui;
  std::unique_ptr<Ui::CSetupwizSMTPhost> m_ui;
};
