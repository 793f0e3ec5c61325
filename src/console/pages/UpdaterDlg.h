#pragma once
#include <memory>

#include "console/framework/ExtResizablePropertyPage.h"
#include "update/UpdateUi.h"

class CTrovanixApp;
class CUpdater;
class UiServices;

namespace Ui {
class CUpdaterDlg;
}

// "Quorvex Trovanix 2008 Info::Update" (dialog 593, caption string 608):
// searches the update server, lists the offered files, downloads and
// installs them with a progress display. Everything runs in the button
// handlers while the administrator waits.
class CUpdaterDlg : public CExtResizablePropertyPage, private CUpdateUi {
  Q_OBJECT

 public:
  CUpdaterDlg(CUpdater& updater, UiServices& ui);
  // The page with an updater of its own, built on `app`.
  CUpdaterDlg(CTrovanixApp& app, UiServices& ui);
  ~CUpdaterDlg() override;

  bool OnInitDialog() override;
  void OnBnClickedCheckupdates();
  void OnBnClickedDownloadInstall();

 private:
  // Drives `updater`, or `own` when that is null.
  CUpdaterDlg(std::unique_ptr<CUpdater> own, CUpdater* updater, UiServices& ui);
  // Empties the labels and the progress bar; with `all` also hides the
  // download button and empties the list.
  void ResetStatus(bool all);
  void Search();

  // The client's messages, credential questions and the download progress.
  void ShowMessage(const std::string& text) override;
  bool AskCredentials(bool proxy, std::string& user, std::string& password) override;
  void SetDownloadingText(const std::string& text) override;
  void SetAmountText(const std::string& text) override;
  void SetProgressPercent(int percent) override;

  std::unique_ptr<Ui::CUpdaterDlg> m_ui;
  std::unique_ptr<CUpdater> m_pOwnUpdater;
  CUpdater& m_Updater;
  UiServices& m_Ui;
  bool m_bUpdatesFound = false;
};
