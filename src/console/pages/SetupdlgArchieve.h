#pragma once
#include <memory>

#include "console/framework/ExtResizablePropertyPageNew.h"

class CTrovanixApp;
class CSubDlgArchiveMails;
class CSubDlgArchiveLogs;
class CSubDlgArchiveDB;

namespace Ui {
class CSetupdlgArchieve;
}

// "Advanced settings::Archiving & Logfiles" (dialog 603, caption string
// 260): tabs for mail archiving, log archiving and log options, and the
// fetched-mail database. Its settings reach the configuration on Apply.
class CSetupdlgArchieve : public CExtResizablePropertyPageNew {
  Q_OBJECT

 public:
  CSetupdlgArchieve(CTrovanixApp& app, CMasterConfig& config, UiServices& ui);
  ~CSetupdlgArchieve() override;

  bool OnInitDialog() override;
  bool OnApply() override;

  CSubDlgArchiveMails* MailsTab() const { return m_pMails; }
  CSubDlgArchiveLogs* LogsTab() const { return m_pLogs; }
  CSubDlgArchiveDB* DatabaseTab() const { return m_pDatabase; }

 private:
  CTrovanixApp& m_App;
  std::unique_ptr<Ui::CSetupdlgArchieve> m_ui;
  CSubDlgArchiveMails* m_pMails;
  CSubDlgArchiveLogs* m_pLogs;
  CSubDlgArchiveDB* m_pDatabase;
};
