#include "console/pages/SubDlgArchiveDB.h"

#include <QButtonGroup>
#include <utility>

#include "common/SecretMask.h"
#include "config/MasterConfig.h"
#include "config/PulledEmailsDb.h"
#include "console/framework/ConsoleStrings.h"
#include "console/framework/ExtResizablePropertyPage.h"
#include "console/framework/UiServices.h"
#include "console/framework/UiText.h"
#include "engine/app/TrovanixApp.h"
#include "platform/ConfiguredPath.h"
#include "platform/FileOps.h"
#include "ui_SubDlgArchiveDB.h"

namespace {

// `text` with every occurrence of `secret` replaced by "***".
std::string Masked(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
    text.replace(at, secret.size(), "***");
  return text;
}

}  // namespace

CSubDlgArchiveDB::CSubDlgArchiveDB(CExtResizablePropertyPage& page, CTrovanixApp& app,
                                   CMasterConfig& config, UiServices& ui)
    : CPageTab(config), m_App(app), m_Ui(ui) {
  // The authentication pair sits inside the type pair's box: without groups
  // of their own Qt would let the four uncheck each other.
  for (auto pair :
       {std::make_pair(m_ui->c1193, m_ui->c1194), std::make_pair(m_ui->c1201, m_ui->c1200)}) {
    auto* group = new QButtonGroup(this);
    group->addButton(pair.first);
    group->addButton(pair.second);
  }
  auto modified = [&page] { page.SetModified(); };
  connect(m_ui->c1204, &QCheckBox::clicked, this, [this, &page](bool on) {
    EnableByUse(on);
    page.SetModified();
  });
  for (QRadioButton* radio : {m_ui->c1193, m_ui->c1194, m_ui->c1201, m_ui->c1200})
    connect(radio, &QRadioButton::clicked, &page, modified);
  for (QLineEdit* edit : {m_ui->c1202, m_ui->c1196, m_ui->c1197})
    connect(edit, &QLineEdit::textEdited, &page, modified);
  for (QComboBox* box : {m_ui->c1198, m_ui->c1199}) {
    box->setInsertPolicy(QComboBox::NoInsert);
    connect(box, &QComboBox::editTextChanged, &page, modified);
  }
  connect(m_ui->c1195, &QPushButton::clicked, this, [this, &page] {
    const QString path = m_Ui.OpenFileName(this, QString(), Q(m_App.m_strProgramFolder),
                                           ResText(IDS_ALL_FILES_FILTER));
    if (path.isEmpty()) return;
    m_ui->c1202->setText(path);
    page.SetModified();
  });
  connect(m_ui->c1205, &QPushButton::clicked, this, [this] { OnConnectionTest(); });
}

CSubDlgArchiveDB::~CSubDlgArchiveDB() = default;

void CSubDlgArchiveDB::OnInitDialog() {
  const QSignalBlocker quietServer(m_ui->c1198);
  const QSignalBlocker quietDatabase(m_ui->c1199);
  m_ui->c1193->setChecked(m_Config.m_DatabaseType != 0);
  m_ui->c1194->setChecked(m_Config.m_DatabaseType == 0);
  m_ui->c1201->setChecked(m_Config.m_UseSQLAuth != 0);
  m_ui->c1200->setChecked(m_Config.m_UseSQLAuth == 0);
  m_ui->c1202->setText(Q(m_Config.m_AccessDatabase));
  m_ui->c1196->setText(Q(m_Config.m_SqlServerUser));
  m_ui->c1197->setText(Q(m_Config.m_SqlServerPassword));
  m_ui->c1198->setEditText(Q(m_Config.m_SqlServerName));
  m_ui->c1199->setEditText(Q(m_Config.m_SqlDatabase));
  m_ui->c1204->setChecked(m_Config.m_UseDatabase != 0);
  EnableByUse(m_Config.m_UseDatabase != 0);
}

void CSubDlgArchiveDB::EnableByUse(bool use) { m_ui->c902->setEnabled(use); }

void CSubDlgArchiveDB::OnApply() {
  m_Config.m_UseDatabase = m_ui->c1204->isChecked() ? 1 : 0;
  m_Config.m_DatabaseType = m_ui->c1193->isChecked() ? 1 : 0;
  m_Config.m_UseSQLAuth = m_ui->c1201->isChecked() ? 1 : 0;
  m_Config.m_AccessDatabase = m_ui->c1202->text().toStdString();
  m_Config.m_SqlServerUser = m_ui->c1196->text().toStdString();
  m_Config.m_SqlServerPassword = m_ui->c1197->text().toStdString();
  m_Config.m_SqlServerName = m_ui->c1198->currentText().toStdString();
  m_Config.m_SqlDatabase = m_ui->c1199->currentText().toStdString();
}

bool CSubDlgArchiveDB::OnConnectionTest() {
  DbSettings settings;
  settings.DatabaseType = m_ui->c1193->isChecked() ? 1 : 0;
  settings.UseSQLAuth = m_ui->c1201->isChecked() ? 1 : 0;
  settings.AccessDatabase = m_ui->c1202->text().toStdString();
  settings.SqlServerUser = m_ui->c1196->text().toStdString();
  settings.SqlServerPassword = m_ui->c1197->text().toStdString();
  settings.SqlServerName = m_ui->c1198->currentText().toStdString();
  settings.SqlDatabase = m_ui->c1199->currentText().toStdString();
  // Neither user nor password: the server is reached as for integrated security.
  if (settings.SqlServerUser.empty() && settings.SqlServerPassword.empty()) settings.UseSQLAuth = 1;
  // The password on screen may not be applied yet.
  const KnownSecretsInUse inUse({settings.SqlServerPassword});

  m_App.WriteOldLogEntry(LOG_RECEIVE, "KDRT ADMIN : Start DB connection test");
  bool ok = false;
  std::string logText;
  QString shown;
  if (settings.DatabaseType != 0) {
    // The file the engine would open. The engine creates its default file
    // and the table in it on first use, so the test opens that one as the
    // engine would; a file named otherwise must exist (opening would create
    // it wherever a typing error points).
    const std::string defaultFile = DefaultDbFile(m_App.m_strDataFolder);
    std::string file =
        platform::ResolveConfiguredPath(settings.AccessDatabase, m_App.m_strDataFolder);
    if (file.empty()) file = defaultFile;
    settings.AccessDatabase = file;
    if (file != defaultFile && !platform::IsRegularFile(file)) {
      logText = "Database not existing";
      shown = ResText(IDS_DB_NOT_EXISTING);
    }
  }
  if (logText.empty()) {
    DbError error;
    if (DbConnectionPtr db = OpenDbConnection(settings, m_App.m_strDataFolder, &error)) {
      db->Close();
      ok = true;
      logText = "connection succeed";
      shown = ResText(IDS_DB_CONNECTED);
    } else {
      // A driver may repeat parts of the connection string in its message.
      logText = Masked(error.Text(), settings.SqlServerPassword);
      shown = Q(logText);
    }
  }
  m_App.WriteOldLogEntry(LOG_RECEIVE, logText);
  m_Ui.MsgBox(this, shown);
  return ok;
}
