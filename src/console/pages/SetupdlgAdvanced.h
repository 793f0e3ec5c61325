#pragma once
#include <memory>
#include <string>

#include "console/framework/ExtResizablePropertyPageNew.h"

class CTrovanixApp;

namespace Ui {
class CSetupdlgAdvanced;
}

// "Advanced settings::Send again": puts chosen mail files of the data
// folder back into the delivery queue and runs the send pass (dialog 58,
// caption string 181).
class CSetupdlgAdvanced : public CExtResizablePropertyPageNew {
  Q_OBJECT

 public:
  CSetupdlgAdvanced(CTrovanixApp& app, CMasterConfig& config, UiServices& ui);
  ~CSetupdlgAdvanced() override;

 private:
  void OnResend();
  void ShowMoveFailed(const std::string& from, const std::string& to, int err);

  CTrovanixApp& m_App;
  std::unique_ptr<Ui::CSetupdlgAdvanced> m_ui;
};
