#pragma once
#include <memory>

#include "console/framework/ExtResizablePropertyPageNew.h"

namespace Ui {
class CSetupdlgTimeouts;
}

// "Advanced settings::Timeouts": the POP3, SMTP and connect time-outs in
// seconds (dialog 605, caption string 541).
class CSetupdlgTimeouts : public CExtResizablePropertyPageNew {
  Q_OBJECT

 public:
  CSetupdlgTimeouts(CMasterConfig& config, UiServices& ui);
  ~CSetupdlgTimeouts() override;

  bool OnInitDialog() override;
  bool OnApply() override;

 private:
  std::unique_ptr<Ui::CSetupdlgTimeouts> m_ui;
};
