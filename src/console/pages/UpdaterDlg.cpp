/*
 * A property page that checks the update server for newer program files, then downloads and
 * installs them. It works through a CUpdater, either one handed in or one it builds and owns. It
 * points the updater's connection back at itself so that progress, messages and credential
 * requests reach this page. The check button runs Search, which leaves the connection open and
 * shows the download button only when an update list was read; the download button then downloads,
 * installs and closes the connection.
 */
#include "console/pages/UpdaterDlg.h"

#include "ui_UpdaterDlg.h"

#include <QApplication>
#include <QStyle>
#include <exception>

#include "console/dialogs/DlgCredentials.h"
#include "console/framework/ConsoleStrings.h"
#include "console/framework/UiServices.h"
#include "console/framework/UiText.h"
#include "engine/app/TrovanixApp.h"
#include "update/Updater.h"

namespace {

// The wait cursor while a button's work runs.
class WaitCursor {
 public:
  // The cursor is restored in the destructor, so it returns even when the handler leaves through
  // an exception.
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

void ShowNow(QWidget* widget) {
  // The handlers run no event loop: paint at once so the text is seen.
  if (widget->isVisible()) widget->repaint();
}

}  // namespace

CUpdaterDlg::CUpdaterDlg(CUpdater& updater, UiServices& ui) : CUpdaterDlg(nullptr, &updater, ui) {}

CUpdaterDlg::CUpdaterDlg(CTrovanixApp& app, UiServices& ui)
    : CUpdaterDlg(std::make_unique<CUpdater>(app, app.m_nOsMajor, app.m_nOsMinor), nullptr, ui) {}

// When no updater is given, m_Updater refers to the owned one, built from the application and its
// OS version.
CUpdaterDlg::CUpdaterDlg(std::unique_ptr<CUpdater> own, CUpdater* updater, UiServices& ui)
    : CExtResizablePropertyPage(593, 608),
      m_ui(std::make_unique<Ui::CUpdaterDlg>()),
      m_pOwnUpdater(std::move(own)),
      m_Updater(updater ? *updater : *m_pOwnUpdater),
      m_Ui(ui) {
  m_ui->setupUi(this);
  SetStringTexts(this);
  m_ui->bitmap->setPixmap(style()->standardIcon(QStyle::SP_BrowserReload).pixmap(48, 48));
  connect(m_ui->c886, &QPushButton::clicked, this, [this] { OnBnClickedCheckupdates(); });
  connect(m_ui->c1090, &QPushButton::clicked, this, [this] { OnBnClickedDownloadInstall(); });
}

CUpdaterDlg::~CUpdaterDlg() {
  // The pointer is cleared only when it still points here, so a borrowed updater that outlives
  // this page keeps no pointer to it.
  if (m_Updater.m_Internet.m_pUi == this) m_Updater.m_Internet.m_pUi = nullptr;
}

bool CUpdaterDlg::OnInitDialog() {
  // The download button stays hidden until a search has read an update list.
  m_ui->c1090->hide();
  m_ui->c339->setText(Q(m_Updater.GetLastCheckTime()));
  return true;
}

void CUpdaterDlg::ResetStatus(bool all) {
  m_ui->c339->clear();
  m_ui->c355->clear();
  m_ui->c332->clear();
  m_ui->c356->setValue(0);
  if (all) {
    m_ui->c1090->hide();
    m_ui->c1068->clear();
  }
}

void CUpdaterDlg::OnBnClickedCheckupdates() {
  WaitCursor wait;
  try {
    Search();
  } catch (const std::exception& e) {
    m_Ui.MessageBox(this, FormatText(ResText(IDS_UPDATE_SEARCH_ERROR), {Q(e.what())}));
  }
}

void CUpdaterDlg::Search() {
  m_bUpdatesFound = false;
  ResetStatus(true);
  QListWidget* list = m_ui->c1068;
  // Files that the package manager installed are updated by it alone.
  if (m_Updater.ProgramFilesManaged()) {
    list->addItem(ResText(IDS_UPDATES_FROM_PACKAGES));
    return;
  }
  m_Updater.FillInstalledVersions();
  const std::string host = CUpdater::GetUpdateServer();
  list->addItem(ResText(676) + Q(host));
  ShowNow(list);

  CInternet& net = m_Updater.m_Internet;
  net.m_pUi = this;
  // Open and connect failures both show message 647, with 1 or 2 filled in to tell the two steps
  // apart.
  if (!net.Open("trovanix8")) {
    list->clear();
    list->addItem(ResFormat(647, {QStringLiteral("1")}));
  } else if (!net.Connect(host)) {
    list->clear();
    list->addItem(ResFormat(647, {QStringLiteral("2")}));
  } else {
    list->clear();
    list->addItem(ResText(648));
    list->clear();
    list->addItem(ResText(649));
    ShowNow(list);
    if (m_Updater.ReadUpdateList(CUpdater::kServerPath)) {
      list->clear();
      // Only entries with an offer of 1 are listed, each inserted at the top, so they appear in
      // reverse order: A then B shows as B above A.
      for (const tagINFOVERSION& e : m_Updater.m_arrUpdates)
        if (e.m_nOffer == 1)
          list->insertItem(0, FormatText(ResText(IDS_UPDATE_LIST_LINE),
                                         {Q(e.m_strFileName), Q(e.m_strVersion)}));
      // This is set whenever the list was read, even when no entry was offered.
      m_bUpdatesFound = true;
    } else {
      list->clear();
      // A list refused for its signature is no "no new version".
      list->addItem(m_Updater.ListSignatureFailed() ? ResText(IDS_UPDATE_BAD_SIGNATURE)
                                                    : ResText(650));
    }
    // When updates were found, the connection stays open for the download; otherwise it is closed
    // and the check is finished here.
    if (m_bUpdatesFound) {
      m_ui->c1090->show();
    } else {
      net.Close();
      m_Updater.FinishCheck();
      m_ui->c1090->hide();
    }
  }
  // This clears the status texts and the progress bar but keeps the list and the download button.
  ResetStatus(false);
}

void CUpdaterDlg::OnBnClickedDownloadInstall() {
  WaitCursor wait;
  // Without a successful search, this handler only removes downloads.
  if (m_bUpdatesFound) {
    m_Updater.m_Internet.m_pUi = this;
    m_Updater.DownloadUpdates(CUpdater::kServerPath, this);
    const bool complete = m_Updater.InstallUpdates();
    m_Updater.FinishCheck();
    // Success is said only when every offered file was installed.
    if (complete)
      m_ui->c339->setText(ResText(651));
    else if (m_Updater.ProgramFilesManaged())
      m_ui->c339->setText(ResText(IDS_UPDATES_FROM_PACKAGES));
    else
      m_ui->c339->setText(ResText(IDS_UPDATE_INCOMPLETE));
    m_Updater.SetLastCheckTime();
    m_Updater.FinishCheck();
    m_ui->c1068->clear();
    m_Updater.m_Internet.Close();
    // The page is marked modified, and the button stays disabled after one install; Search only
    // shows or hides it.
    SetModified(true);
    m_ui->c1090->setEnabled(false);
  }
  // Only what this search downloaded goes, never through a link.
  m_Updater.RemoveDownloads();
  m_Updater.FinishCheck();
}

void CUpdaterDlg::ShowMessage(const std::string& text) {
  m_Ui.MessageBox(this, Q(text), UiServices::Buttons::Ok, UiServices::Icon::Error);
}

bool CUpdaterDlg::AskCredentials(bool proxy, std::string& user, std::string& password) {
  CDlgCredentials dialog(proxy, this);
  // On cancel, false is returned and user and password are left as they were.
  if (m_Ui.Exec(dialog) != QDialog::Accepted) return false;
  user = dialog.User().toStdString();
  password = dialog.Password().toStdString();
  return true;
}

void CUpdaterDlg::SetDownloadingText(const std::string& text) {
  m_ui->c355->setText(Q(text));
  // Each setter repaints at once, because progress arrives while the handler is still running.
  ShowNow(m_ui->c355);
}

void CUpdaterDlg::SetAmountText(const std::string& text) {
  m_ui->c332->setText(Q(text));
  ShowNow(m_ui->c332);
}

void CUpdaterDlg::SetProgressPercent(int percent) {
  m_ui->c356->setValue(percent);
  ShowNow(m_ui->c356);
}
