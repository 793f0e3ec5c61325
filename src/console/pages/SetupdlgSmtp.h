#pragma once
#include <memory>

#include "common/Util.h"
#include "console/framework/ExtResizablePropertyPageNew.h"

namespace Ui {
class CSetupdlgSmtp;
}
class CSMTPConfig;

// "Email Configuration::SMTP settings" (dialog 263, caption string 225): the
// outgoing SMTP servers, the default server, a test connection, and the
// postmaster notification switches. Edits go into the shown entry when it
// is saved: on a change of entry, on a test and on Apply.
class CSetupdlgSmtp : public CExtResizablePropertyPageNew {
  Q_OBJECT

 public:
  CSetupdlgSmtp(CMasterConfig& config, UiServices& ui);
  ~CSetupdlgSmtp() override;

  bool OnInitDialog() override;
  bool OnApply() override;

  // Whether NTLM can be offered; tests replace it.
  static bool (*s_pfnNtlmAvailable)();

 private:
  // The shown entry, or null after the failure path (detail controls
  // disabled, `logLine` in the receive log).
  CSMTPConfig* Shown(const char* logLine);
  void EnableDetails(bool enable);
  void ShowData();
  void SaveData();
  // Controls into the entry (all but the default switch, and the method,
  // which is stored when it is picked); no checks.
  void StoreControls(CSMTPConfig& entry);
  // The port check, also when the entry is saved: a port field that holds
  // no port (D42) gets the shown entry's port back, with a message; false
  // then.
  bool OnPortLeft();
  void OnSelChange();
  void OnNew();
  void OnDelete();
  void OnDefault();
  void OnAuthSwitch();
  void OnMethodChange();
  void OnTest();
  void OnNotifySwitch();
  void EditChanged();

  std::unique_ptr<Ui::CSetupdlgSmtp> m_ui;
  CUtil m_Util;
  int m_nShown = -1;
  bool m_bShowing = false;
};
