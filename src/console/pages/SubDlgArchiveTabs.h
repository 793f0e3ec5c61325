#pragma once
#include <memory>
#include <string>

#include "console/framework/PageTab.h"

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
class CSubDlgArchiveMails : public CPageTab<Ui::CSubDlgArchiveMails> {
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
  ArchiveControls m_Controls;
};

// Tab "Logs" (dialog 783): archiving of the log files and the log options.
class CSubDlgArchiveLogs : public CPageTab<Ui::CSubDlgArchiveLogs> {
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
  UiServices& m_Ui;
  ArchiveControls m_Controls;
};
