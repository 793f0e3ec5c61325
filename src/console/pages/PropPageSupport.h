#pragma once
#include <memory>

#include "console/framework/ExtResizablePropertyPage.h"

class CTrovanixApp;
class UiServices;

namespace Ui {
class CPropPageSupport;
}

// "Admin Tools::Support Report" (dialog 755, caption string 232): the
// administrator mails a support report with a fresh support id, the sender,
// when the error occurred and a description. The send button works once
// per page, whatever the outcome.
class CPropPageSupport : public CExtResizablePropertyPage {
  Q_OBJECT

 public:
  CPropPageSupport(CTrovanixApp& app, UiServices& ui);
  ~CPropPageSupport() override;

  // A new support id; the sender is the default SMTP server's postmaster.
  bool OnInitDialog() override;
  void OnBnClickedSend();

 protected:
  // In the description, Enter sends and Ctrl+Enter starts a new line.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  CTrovanixApp& m_App;
  UiServices& m_Ui;
  std::unique_ptr<Ui::CPropPageSupport> m_ui;
};
