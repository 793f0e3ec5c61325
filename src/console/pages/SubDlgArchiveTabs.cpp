/*
 * Settings for archiving mails and logs, shown on two tabs that share one set of six controls.
 * ArchiveControls binds those widgets: Connect wires them to the page's modified flag, Load fills
 * them from an ArchiveSettingRefs bundle and Store writes them back through the same references.
 * Each tab therefore only has to name, in Settings(), which configuration fields the bundle refers
 * to. OnInitDialog loads and OnApply stores; the logs tab adds log shortening, the old per-kind
 * log format and a viewer for today's log files.
 */
#include "console/pages/SubDlgArchiveTabs.h"

#include <QUrl>
#include <ctime>
#include <string>
#include <vector>

#include "config/MasterConfig.h"
#include "console/framework/ConsoleStrings.h"
#include "console/framework/EditStyles.h"
#include "console/framework/ExtResizablePropertyPage.h"
#include "console/framework/UiServices.h"
#include "console/framework/UiText.h"
#include "engine/app/TrovanixApp.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "ui_SubDlgArchiveLogs.h"
#include "ui_SubDlgArchiveMails.h"

void ArchiveControls::Connect(CExtResizablePropertyPage& page, UiServices& ui) {
  // The lambdas capture this struct by address, so it must stay where it is while the connections
  // live; the page is their context object, so they end with the page.
  QObject::connect(on, &QCheckBox::clicked, &page, [this, &page] {
    EnableBySwitch();
    page.SetModified();
  });
  for (QCheckBox* box : {deleteAfter, deleteOnly})
    QObject::connect(box, &QCheckBox::clicked, &page, [&page] { page.SetModified(); });
  QObject::connect(period, qOverload<int>(&QComboBox::activated), &page,
                   [&page] { page.SetModified(); });
  QObject::connect(folder, &QLineEdit::textEdited, &page, [&page] { page.SetModified(); });
  // An empty result leaves the folder field and the modified flag unchanged.
  QObject::connect(search, &QPushButton::clicked, &page, [this, &page, &ui] {
    const QString chosen = ui.FolderName(&page, ResText(690), folder->text());
    if (chosen.isEmpty()) return;
    folder->setText(chosen);
    page.SetModified();
  });
}

void ArchiveControls::Load(const ArchiveSettingRefs& settings) {
  on->setChecked(settings.on != 0);
  period->clear();
  // The list is rebuilt on each load, so its three entries line up with stored periods 0 to 2; any
  // other stored value, say 5 or -1, selects the first entry.
  for (unsigned id : {124u, 171u, 172u}) period->addItem(ResText(id));
  period->setCurrentIndex(settings.period >= 0 && settings.period < 3 ? settings.period : 0);
  folder->setText(Q(settings.folder));
  deleteAfter->setChecked(settings.deleteAfter != 0);
  deleteOnly->setChecked(settings.deleteOnly != 0);
  EnableBySwitch();
}

// The references write straight into the configuration fields that Settings() named; the period is
// stored as the list index.
void ArchiveControls::Store(const ArchiveSettingRefs& settings) const {
  settings.on = on->isChecked() ? 1 : 0;
  settings.period = period->currentIndex();
  settings.folder = folder->text().toStdString();
  settings.deleteAfter = deleteAfter->isChecked() ? 1 : 0;
  settings.deleteOnly = deleteOnly->isChecked() ? 1 : 0;
}

// Every dependent control follows the switch, the browse button included, so a switched-off tab
// cannot change the folder.
void ArchiveControls::EnableBySwitch() {
  const bool enabled = on->isChecked();
  for (QWidget* w :
       std::initializer_list<QWidget*>{deleteAfter, deleteOnly, period, folder, search})
    w->setEnabled(enabled);
}

CSubDlgArchiveMails::CSubDlgArchiveMails(CExtResizablePropertyPage& page, CTrovanixApp& app,
                                         CMasterConfig& config, UiServices& ui)
    : CPageTab(config), m_App(app) {
  // The braces fill the fields in declaration order: on, period, folder, search, deleteAfter,
  // deleteOnly. Connect must come after this, because it connects the pointers as they stand when
  // it runs.
  m_Controls = {m_ui->c390, m_ui->c620, m_ui->c803, m_ui->c619, m_ui->c341, m_ui->c342};
  m_Controls.Connect(page, ui);
  // Works from the configuration as last applied.
  connect(m_ui->c1018, &QPushButton::clicked, this, [this] { m_App.ArchiveMailsOfDate(); });
}

CSubDlgArchiveMails::~CSubDlgArchiveMails() = default;

ArchiveSettingRefs CSubDlgArchiveMails::Settings() {
  return {m_Config.m_ArchivingOn, m_Config.m_ArchivingPeriod, m_Config.m_ArchivingFolder,
          m_Config.m_ArchivingDelete, m_Config.m_ArchivingDeleteOnly};
}

void CSubDlgArchiveMails::OnInitDialog() { m_Controls.Load(Settings()); }

void CSubDlgArchiveMails::OnApply() {
  m_Controls.Store(Settings());
  // Archiving that is switched on with no folder gets a default: the data folder with "Archives"
  // appended as it stands, with no separator added.
  if (m_Config.m_ArchivingOn && m_Config.m_ArchivingFolder.empty())
    m_Config.m_ArchivingFolder = m_App.m_strDataFolder + "Archives";
}

CSubDlgArchiveLogs::CSubDlgArchiveLogs(CExtResizablePropertyPage& page, CTrovanixApp& app,
                                       CMasterConfig& config, UiServices& ui)
    : CPageTab(config), m_App(app), m_Ui(ui) {
  SetDigitsOnlyEntry(m_ui->c328);
  m_Controls = {m_ui->c390, m_ui->c620, m_ui->c803, m_ui->c619, m_ui->c341, m_ui->c342};
  m_Controls.Connect(page, ui);
  connect(m_ui->c865, &QCheckBox::clicked, this, [this, &page](bool on) {
    m_ui->c328->setEnabled(on);
    page.SetModified();
  });
  connect(m_ui->c841, &QCheckBox::clicked, &page, [&page] { page.SetModified(); });
  connect(m_ui->c328, &QLineEdit::textEdited, &page, [&page] { page.SetModified(); });
  connect(m_ui->c1016, &QPushButton::clicked, this, [this] { m_App.ZipLogFiles(); });
  connect(m_ui->c363, &QPushButton::clicked, this, [this] { OnViewLogs(); });
}

CSubDlgArchiveLogs::~CSubDlgArchiveLogs() = default;

ArchiveSettingRefs CSubDlgArchiveLogs::Settings() {
  return {m_Config.m_LogArchivingOn, m_Config.m_LogArchivingPeriod, m_Config.m_LogArchivingFolder,
          m_Config.m_LogArchivingDelete, m_Config.m_LogArchivingDeleteOnly};
}

void CSubDlgArchiveLogs::OnInitDialog() {
  m_Controls.Load(Settings());
  m_ui->c328->setText(QString::number(m_Config.m_ShortenLogLength));
  m_ui->c865->setChecked(m_Config.m_ShortenLogOn != 0);
  m_ui->c841->setChecked(m_Config.m_OldLogFormatOn != 0);
}

void CSubDlgArchiveLogs::OnApply() {
  m_Controls.Store(Settings());
  m_Config.m_ShortenLogOn = m_ui->c865->isChecked() ? 1 : 0;
  // toInt gives 0 for an empty or non-numeric text. With shortening on, the next line raises
  // anything below 1 to 1, so an empty field becomes 1; with shortening off, the value is stored
  // as read.
  m_Config.m_ShortenLogLength = m_ui->c328->text().toInt();
  m_Config.m_OldLogFormatOn = m_ui->c841->isChecked() ? 1 : 0;
  if (m_Config.m_ShortenLogOn && m_Config.m_ShortenLogLength < 1) m_Config.m_ShortenLogLength = 1;
}

void CSubDlgArchiveLogs::OnViewLogs() {
  const std::tm tm = platform::Clock::LocalNow();
  char date[16];
  // Today's local date as YYYY-MM-DD: ten characters plus the terminator, well within the buffer.
  std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
  const std::string folder = m_App.LogsFolder() + "/";
  std::vector<std::string> names;
  // The old format keeps one file per kind, such as trovanixreceive_<date>.log; the new format
  // keeps a single Trovanix_<date>.log.
  if (m_Config.m_OldLogFormatOn) {
    for (const char* kind : {"receive", "send", "rss"})
      names.push_back(folder + "trovanix" + kind + "_" + date + ".log");
  } else {
    names.push_back(folder + "Trovanix_" + date + ".log");
  }
  // Missing files are skipped silently, and each existing file is handed to the desktop to open,
  // with one error message per file that fails. The user is told that no log exists, with the logs
  // folder named, only when none of the files exists.
  bool any = false;
  for (const std::string& name : names) {
    if (!platform::IsRegularFile(name)) continue;
    any = true;
    if (!m_Ui.OpenUrl(QUrl::fromLocalFile(Q(name))))
      m_Ui.MessageBox(this, ResFormat(IDS_LOG_NOT_OPENED, {Q(name)}), UiServices::Buttons::Ok,
                      UiServices::Icon::Error);
  }
  if (!any)
    m_Ui.MessageBox(this, ResFormat(IDS_NO_LOG_TODAY, {Q(m_App.LogsFolder())}),
                    UiServices::Buttons::Ok, UiServices::Icon::Information);
}
