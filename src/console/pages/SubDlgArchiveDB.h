#pragma once
#include <memory>

#include "console/framework/PageTab.h"

class CExtResizablePropertyPage;
class CMasterConfig;
class CTrovanixApp;
class UiServices;

namespace Ui {
class CSubDlgArchiveDB;
}

// Tab "Database" (dialog 784) of the archiving page: whether and where
// the engine keeps its table of fetched mails, with a connection test of
// the values shown.
class CSubDlgArchiveDB : public CPageTab<Ui::CSubDlgArchiveDB> {
  Q_OBJECT

 public:
  CSubDlgArchiveDB(CExtResizablePropertyPage& page, CTrovanixApp& app, CMasterConfig& config,
                   UiServices& ui);
  ~CSubDlgArchiveDB() override;

  void OnInitDialog();
  void OnApply();
  // Connects with the values shown; the outcome goes to the receive log and
  // a message. True on success.
  bool OnConnectionTest();

 private:
  void EnableByUse(bool use);

  CTrovanixApp& m_App;
  UiServices& m_Ui;
};
