#pragma once
#include <QWidget>
#include <memory>
#include <string>

class CExtResizablePropertyPage;
class CMasterConfig;
class CTrovanixApp;
class UiServices;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace Ui {
class CSubDlgArchiveMails;
class CSubDlgArchiveLogs;
}  // namespace Ui

// The archiving settings the mails and the logs tab both show.
struct ArchiveSettingRefs {
  int& on;
  int& period;
  std::string& folder;
  int& deleteAfter;
  int& deleteOnly;
};

// The controls of those settings on either tab.
struct ArchiveControls {
  QCheckBox* on;
  QComboBox* period;
  QLineEdit* folder;
  QPushButton* search;
  QCheckBox* deleteAfter;
  QCheckBox* deleteOnly;

  void Connect(CExtResizablePropertyPage& page, UiServices& ui);
  void Load(const ArchiveSettingRefs& settings);
  void Store(const ArchiveSettingRefs& settings) const;
  void EnableBySwitch();
};

// Tab "Mails" (dialog 782): archiving of the delivered mail files.
class CSubDlgArchiveMails : public QWidget {
  Q_OBJECT

 public:
  CSubDlgArchiveMails(CExtResizablePropertyPage& page, CTrovanixApp& app, CMasterConfig& config,
                      UiServices& ui);
  ~CSubDlgArchiveMails() override;

  void OnInitDialog();
  void OnApply();

 private:
  ArchiveSettingRefs Settings();

  CTrovanixApp& m_App;
  CMasterConfig& m_Config;
  std::unique_ptr<Ui::CSubDlgArchiveMails> m_ui;
  ArchiveControls m_Controls;
};

// Tab "Logs" (dialog 783): archiving of the log files and the log options.
class CSubDlgArchiveLogs : public QWidget {
  Q_OBJECT

 public:
  CSubDlgArchiveLogs(CExtResizablePropertyPage& page, CTrovanixApp& app, CMasterConfig& config,
                     UiServices& ui);
  ~CSubDlgArchiveLogs() override;

  void OnInitDialog();
  void OnApply();

 private:
  ArchiveSettingRefs Settings();
  void OnViewLogs();

  CTrovanixApp& m_App;
  CMasterConfig& m_Config;
  UiServices& m_Ui;
  std::unique_ptr<Ui::CSubDlgArchiveLogs> m_ui;
  ArchiveControls m_Controls;
};
