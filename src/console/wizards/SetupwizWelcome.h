#pragma once
#include <memory>

#include "console/framework/ExtResizablePropertyPage.h"

namespace Ui {
class CSetupwizWelcome;
}

// First page of the first-run SMTP wizard (dialog 214).
class CSetupwizWelcome : public CExtResizablePropertyPage {
  Q_OBJECT

 public:
  CSetupwizWelcome();
  ~CSetupwizWelcome() override;

  bool OnSetActive() override;

 private:
  std::unique_ptr<Ui::CSetupwizWelcome> m_ui;
};
