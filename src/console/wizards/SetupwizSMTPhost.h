#pragma once
#include <QString>
#include <memory>

#include "console/framework/ExtResizablePropertyPage.h"

namespace Ui {
class CSetupwizSMTPhost;
}

// Second page of the first-run SMTP wizard (dialog 238): the
// local SMTP server and its port. The host is not checked.
class CSetupwizSMTPhost : public CExtResizablePropertyPage {
  Q_OBJECT

 public:
  CSetupwizSMTPhost();
  ~CSetupwizSMTPhost() override;

  bool OnSetActive() override;
  int OnWizardNext() override;

  // Filled when the user goes on.
  QString m_strHost;
  QString m_strPort;

 private:
  std::unique_ptr<Ui::CSetupwizSMTPhost> m_ui;
};
