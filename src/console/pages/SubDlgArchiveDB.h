#pragma once
#include <QWidget>
#include <memory>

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
class CSubDlgArchiveDB : public QWidget {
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
  CMasterConfig& m_Config;
  UiServices& m_Ui;
  std::unique_ptr<Ui::CSubDlgArchiveDB> m_ui;
};
