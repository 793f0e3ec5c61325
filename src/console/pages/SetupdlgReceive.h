#pragma once
#include <memory>

#include "console/framework/ExtResizablePropertyPageNew.h"

class CSubDlgReceiverFields;
class CSubDlgReceiverSettings;

namespace Ui {
class CSetupdlgReceive;
}

// "Advanced settings::Receiver settings" (dialog 595, caption string 285):
// the recipient headers searched in incoming mail, the size and count
// limits and the extraction of attachments.
class CSetupdlgReceive : public CExtResizablePropertyPageNew {
  Q_OBJECT

 public:
  CSetupdlgReceive(CMasterConfig& config, UiServices& ui);
  ~CSetupdlgReceive() override;

  bool OnInitDialog() override;
  bool OnApply() override;

  CSubDlgReceiverFields* FieldsTab() const { return m_pFields; }
  CSubDlgReceiverSettings* SettingsTab() const { return m_pSettings; }

 private:
  std::unique_ptr<Ui::CSetupdlgReceive> m_ui;
  CSubDlgReceiverFields* m_pFields;
  CSubDlgReceiverSettings* m_pSettings;
};
