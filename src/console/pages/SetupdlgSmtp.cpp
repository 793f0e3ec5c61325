/*
 * Edits the configuration's SMTP servers and the postmaster notification settings. The list box
 * selects a server, and m_nShown is the index whose details the controls show. Switching the
 * selection saves the old server's controls into it before the new one is shown. Adding, deleting,
 * the default switch, the authentication switch and the method change the entry at once. Text
 * fields reach the entry at the next switch, test or Apply. m_bShowing is false while ShowData
 * fills the controls, and the handlers check it before marking the page modified.
 */
#include "console/pages/SetupdlgSmtp.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <cstdlib>

#include "ui_SetupdlgSmtp.h"

#include "common/SecretMask.h"
#include "config/Accounts.h"
#include "config/MasterConfig.h"
#include "config/SMTPConfig.h"
#include "console/framework/ConsoleStrings.h"
#include "console/framework/EditStyles.h"
#include "console/framework/OpenEditors.h"
#include "console/framework/UiServices.h"
#include "console/framework/UiText.h"
#include "transport/smtp/SMTPConnection.h"

namespace {

std::string Text(const QLineEdit* edit) { return edit->text().toStdString(); }
// Digits are read with atoi, so an empty or non-numeric text gives 0.
int AtoI(const QLineEdit* edit) { return std::atoi(edit->text().toLatin1().constData()); }

}  // namespace

// NTLM availability is checked through this pointer, which can point at another function.
bool (*CSetupdlgSmtp::s_pfnNtlmAvailable)() = &bvEmailFramework::CNTLMClientAuth::IsNTLMAvailable;

CSetupdlgSmtp::CSetupdlgSmtp(CMasterConfig& config, UiServices& ui)
    : CExtResizablePropertyPageNew(263, 225, config, ui),
      m_ui(std::make_unique<Ui::CSetupdlgSmtp>()) {
  m_ui->setupUi(this);
  SetStringTexts(this);
  SetLowerCaseEntry(m_ui->c1121);
  SetDigitsOnlyEntry(m_ui->c810);
  SetDigitsOnlyEntry(m_ui->c1206);
  // Adds one line per string ID from IDS_AUTH_NONE up to IDS_AUTH_NTLM. ShowData and
  // OnMethodChange treat a line's index as the method value.
  for (unsigned id = IDS_AUTH_NONE; id <= IDS_AUTH_NTLM; ++id) m_ui->c813->addItem(ResText(id));

  connect(m_ui->c1184, &QListWidget::currentRowChanged, this, [this] { OnSelChange(); });
  connect(m_ui->c1185, &QPushButton::clicked, this, [this] { OnNew(); });
  connect(m_ui->c1186, &QPushButton::clicked, this, [this] { OnDelete(); });
  connect(m_ui->c1187, &QCheckBox::clicked, this, [this] { OnDefault(); });
  connect(m_ui->c883, &QCheckBox::clicked, this, [this] { OnAuthSwitch(); });
  connect(m_ui->c813, qOverload<int>(&QComboBox::activated), this, [this] { OnMethodChange(); });
  connect(m_ui->c1130, &QPushButton::clicked, this, [this] { OnTest(); });
  connect(m_ui->c1191, &QCheckBox::clicked, this, [this] { OnNotifySwitch(); });
  for (QCheckBox* box : {m_ui->c1192, m_ui->c1193, m_ui->c1194})
    connect(box, &QCheckBox::clicked, this, [this] { SetModified(); });
  connect(m_ui->c1206, &QLineEdit::textEdited, this, [this] { SetModified(); });
  for (QLineEdit* edit : {m_ui->c1121, m_ui->c844, m_ui->c810, m_ui->c881, m_ui->c330})
    connect(edit, &QLineEdit::textEdited, this, [this] { EditChanged(); });
  connect(m_ui->c884, &QCheckBox::clicked, this, [this] { EditChanged(); });
  // Leaving the port field runs OnPortLeft, which puts back the stored port and warns when the
  // typed port is refused.
  SetLeaveCheck(m_ui->c810, [this] { return OnPortLeft(); });
}

CSetupdlgSmtp::~CSetupdlgSmtp() = default;

bool CSetupdlgSmtp::OnInitDialog() {
  CExtResizablePropertyPageNew::OnInitDialog();
  {
    // Blocked so that filling and clearing do not call OnSelChange before m_nShown is reset.
    QSignalBlocker block(m_ui->c1184);
    m_ui->c1184->clear();
    for (const CSMTPConfig& server : m_Config.m_SMTPServers) m_ui->c1184->addItem(Q(server.m_Name));
    m_ui->c1184->setCurrentRow(-1);
  }
  EnableDetails(false);
  // Set to -1 after the fill, so the OnSelChange below sees a new row, shows the default server
  // and saves nothing first.
  m_nShown = -1;
  const int def = m_Config.GetDefaultSMTPServerIndex();
  if (def >= 0) {
    QSignalBlocker block(m_ui->c1184);
    m_ui->c1184->setCurrentRow(def);
  }
  OnSelChange();
  m_ui->c1191->setChecked(m_Config.m_SendNotificationsToPMOn != 0);
  m_ui->c1192->setChecked(m_Config.m_SendNotificationsToPMSMTP != 0);
  m_ui->c1193->setChecked(m_Config.m_SendNotificationsToPMPOP3 != 0);
  m_ui->c1192->setEnabled(m_Config.m_SendNotificationsToPMOn != 0);
  m_ui->c1193->setEnabled(m_Config.m_SendNotificationsToPMOn != 0);
  m_ui->c1194->setChecked(m_Config.m_sendfrompm != 0);
  m_ui->c1206->setText(QString::number(m_Config.m_smtpretries));
  return true;
}

CSMTPConfig* CSetupdlgSmtp::Shown(const char* logLine) {
  // Returns null when m_nShown is no server, and then also greys out the details and logs the
  // caller's line.
  CSMTPConfig* entry = m_Config.GetSMTPServer(m_nShown);
  if (!entry) {
    EnableDetails(false);
    m_Config.Log(logLine);
  }
  return entry;
}

void CSetupdlgSmtp::EnableDetails(bool enable) {
  for (QWidget* w : std::initializer_list<QWidget*>{m_ui->c924, m_ui->c925, m_ui->c926, m_ui->c1187,
                                                    m_ui->c1130})
    w->setEnabled(enable);
}

void CSetupdlgSmtp::ShowData() {
  const CSMTPConfig* shown = Shown("ShowData: no smtp server selected");
  if (!shown) return;
  // A copy is shown, so the entry cannot change while the controls are set.
  const CSMTPConfig entry = *shown;
  m_bShowing = false;
  EnableDetails(true);
  m_ui->c1121->setText(Q(entry.m_Postmaster));
  m_ui->c844->setText(Q(entry.m_Host));
  m_ui->c810->setText(QString::number(entry.m_Port));
  // Authentication counts as on only when the value is exactly 1; SSL and default count as on for
  // any non-zero value.
  m_ui->c883->setChecked(entry.m_UseAuthentication == 1);
  m_ui->c884->setChecked(entry.m_UseSSL != 0);
  m_ui->c1187->setChecked(entry.m_DefaultServer != 0);
  // Automatic (5) and unknown methods have no line. The list only shows the
  // method: the entry keeps it until another is picked (OnMethodChange).
  m_ui->c813->setCurrentIndex(entry.m_AuthMethod < 1            ? 0
                              : entry.m_AuthMethod <= AUTH_NTLM ? entry.m_AuthMethod
                                                                : -1);
  m_ui->c881->setText(Q(entry.m_User));
  m_ui->c330->setText(Q(entry.m_Pass));
  // The method and the credentials can only be edited while authentication is on.
  const bool auth = entry.m_UseAuthentication == 1;
  m_ui->c813->setEnabled(auth);
  m_ui->c881->setEnabled(auth);
  m_ui->c330->setEnabled(auth);
  m_bShowing = true;
}

// Writes only the text fields and the two switches. The method and the default flag are set by
// their own handlers.
void CSetupdlgSmtp::StoreControls(CSMTPConfig& entry) {
  entry.m_Host = Text(m_ui->c844);
  entry.m_Postmaster = Text(m_ui->c1121);
  entry.m_Port = AtoI(m_ui->c810);
  entry.m_UseAuthentication = m_ui->c883->isChecked() ? 1 : 0;
  entry.m_UseSSL = m_ui->c884->isChecked() ? 1 : 0;
  entry.m_User = Text(m_ui->c881);
  entry.m_Pass = Text(m_ui->c330);
}

void CSetupdlgSmtp::SaveData() {
  CSMTPConfig* entry = Shown("SaveData: no smtp server selected");
  if (!entry) return;
  // A refused port is put back to the stored value, so the entry never takes the refused text.
  OnPortLeft();
  StoreControls(*entry);
  entry->m_DefaultServer = m_ui->c1187->isChecked() ? 1 : 0;
  auto warn = [this](unsigned id) {
    m_Ui.MessageBox(this, ResText(id), UiServices::Buttons::Ok, UiServices::Icon::Warning);
  };
  // These checks only warn: the entry keeps what was entered. Each failed check shows its own
  // message.
  if (entry->m_Host.empty()) warn(668);
  if (entry->m_UseAuthentication && entry->m_AuthMethod != AUTH_NTLM && entry->m_User.empty())
    warn(669);
  // A selection of -1 means the stored method has no line in the list.
  if (entry->m_UseAuthentication && (entry->m_AuthMethod < 1 || m_ui->c813->currentIndex() < 0))
    warn(670);
  if (!m_Util.IsValidEmail(entry->m_Postmaster)) warn(671);
}

bool CSetupdlgSmtp::OnPortLeft() {
  const CSMTPConfig* entry = m_Config.GetSMTPServer(m_nShown);
  const QString typed = m_ui->c810->text();
  // What was not typed is not refused: a port stored before stays as it was.
  if (PortOf(typed) || (entry && typed == QString::number(entry->m_Port))) return true;
  if (entry) m_ui->c810->setText(QString::number(entry->m_Port));
  m_Ui.MessageBox(this, ResText(IDS_BAD_PORT), UiServices::Buttons::Ok, UiServices::Icon::Warning);
  return false;
}

void CSetupdlgSmtp::OnSelChange() {
  const int row = m_ui->c1184->currentRow();
  // Reselecting the shown row does nothing, so the entry is not saved twice.
  if (row == m_nShown) return;
  // The server being left is saved before m_nShown moves on, otherwise its edited fields would be
  // lost.
  if (m_nShown >= 0) SaveData();
  m_nShown = row;
  if (row >= 0) ShowData();
}

void CSetupdlgSmtp::OnNew() {
  const std::string name = Text(m_ui->c1188);
  // The name comes from the new-name edit; an empty name adds nothing.
  if (name.empty()) return;
  CSMTPConfig entry;
  entry.Reset();
  entry.m_Name = name;
  // The first server becomes the default when there is no default yet.
  if (!m_Config.GetDefaultSMTPServer()) entry.m_DefaultServer = 1;
  m_Config.m_SMTPServers.push_back(entry);
  {
    // Selected with signals blocked; the explicit OnSelChange then saves the server shown before
    // and shows the new one.
    QSignalBlocker block(m_ui->c1184);
    m_ui->c1184->addItem(Q(name));
    m_ui->c1184->setCurrentRow(m_ui->c1184->count() - 1);
  }
  OnSelChange();
  SetModified();
}

void CSetupdlgSmtp::OnDelete() {
  const CSMTPConfig* entry = m_Config.GetSMTPServer(m_nShown);
  // The default server cannot be deleted. Another one must be made default first.
  if (!entry || entry->m_DefaultServer) return;
  const int removed = m_nShown;
  m_Config.m_SMTPServers.erase(m_Config.m_SMTPServers.begin() + removed);
  // What points at the servers after the removed one moves down with them.
  for (int i = 0; i < m_Config.m_nAccounts; ++i) {
    int& index = m_Config.m_Accounts[static_cast<size_t>(i)]->m_SMTPSERVER;
    if (index == removed)
      index = -1;
    else if (index > removed)
      --index;
  }
  {
    QSignalBlocker block(m_ui->c1184);
    delete m_ui->c1184->takeItem(removed);
    // The last row is shown next without going through OnSelChange, so the removed entry is not
    // saved.
    m_nShown = m_ui->c1184->count() - 1;
    m_ui->c1184->setCurrentRow(m_nShown);
  }
  if (m_nShown >= 0)
    ShowData();
  else
    EnableDetails(false);
  SetModified();
}

void CSetupdlgSmtp::OnDefault() {
  CSMTPConfig* entry = Shown("checkdefaultserver: no smtp server selected");
  if (!entry) return;
  // Checking moves the default to this server. Unchecking is undone, so the default only moves
  // when another server is checked.
  if (m_ui->c1187->isChecked()) {
    if (CSMTPConfig* old = m_Config.GetDefaultSMTPServer()) old->m_DefaultServer = 0;
    entry->m_DefaultServer = 1;
  } else {
    m_ui->c1187->setChecked(true);
  }
  SetModified();
}

void CSetupdlgSmtp::OnAuthSwitch() {
  CSMTPConfig* entry = Shown("chksmtpauth: no smtp server selected");
  if (!entry) return;
  const bool on = m_ui->c883->isChecked();
  // Written into the entry at once, unlike the text fields.
  entry->m_UseAuthentication = on ? 1 : 0;
  m_ui->c813->setEnabled(on);
  m_ui->c881->setEnabled(on);
  m_ui->c330->setEnabled(on);
  if (m_bShowing) SetModified();
}

void CSetupdlgSmtp::OnMethodChange() {
  CSMTPConfig* entry = Shown("editauthmethod: no smtp server selected");
  if (!entry) return;
  int method = m_ui->c813->currentIndex();
  // The line index is stored as the method. A line from CRAM-MD5 to PLAIN with authentication on
  // enables the user and password fields.
  entry->m_AuthMethod = method;
  if (entry->m_UseAuthentication == 1 && method >= AUTH_CRAM_MD5 && method <= AUTH_PLAIN) {
    m_ui->c881->setEnabled(true);
    m_ui->c330->setEnabled(true);
    if (m_bShowing) SetModified();
    return;
  }
  // When NTLM is not available, the method falls back to none, the list shows that, and string 701
  // is shown.
  if (method == AUTH_NTLM && !s_pfnNtlmAvailable()) {
    method = AUTH_NONE;
    entry->m_AuthMethod = AUTH_NONE;
    m_ui->c813->setCurrentIndex(AUTH_NONE);
    m_Ui.MessageBox(this, ResText(701));
  }
  if (method == AUTH_NONE || method == AUTH_NTLM) {
    // NTLM logs on with the credentials of the running account.
    m_ui->c881->setEnabled(false);
    m_ui->c330->setEnabled(false);
    if (m_bShowing) SetModified();
  }
}

void CSetupdlgSmtp::OnTest() {
  CSMTPConfig* entry = Shown("btntest: no smtp server selected");
  if (!entry || !OnPortLeft()) return;
  // The controls are written into the entry before the test, so a test also changes the stored
  // server.
  StoreControls(*entry);
  // Up to the last line the test logs or shows: the password on screen may
  // not be applied yet.
  const KnownSecretsInUse inUse({entry->m_Pass});
  const bool auth = m_ui->c883->isChecked();
  std::string reply;
  bool ok = false;
  {
    // The connection is closed at the end of this scope, before any message is shown. The wait
    // cursor is set only around the connect.
    bvEmailFramework::CSMTPConnection connection(m_Config.Context());
    connection.SetTimeout(CMasterConfig::TimeoutMs(m_Config.m_smtptimeout));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // With authentication off, no method and no credentials are sent, whatever the entry holds.
    ok = connection.Connect(
        entry->m_Host, auth ? entry->m_AuthMethod : AUTH_NONE, auth ? entry->m_User : std::string(),
        auth ? entry->m_Pass : std::string(), entry->m_Port, entry->m_UseSSL != 0);
    reply = connection.GetLastCommandResponse();
    // Disconnect is called only after a successful connect.
    if (ok) connection.Disconnect(true);
    QApplication::restoreOverrideCursor();
  }
  if (ok) {
    m_Ui.MessageBox(this, ResText(666));
  } else {
    // On failure, the server's last reply is shown after string 772 and written to the log.
    m_Ui.MessageBox(this, ResText(772) + Q(reply));
    m_Config.Log("Warning Sender : Failed to connect to email server : " + reply);
  }
}

void CSetupdlgSmtp::OnNotifySwitch() {
  const bool on = m_ui->c1191->isChecked();
  m_ui->c1192->setEnabled(on);
  m_ui->c1193->setEnabled(on);
  SetModified();
}

void CSetupdlgSmtp::EditChanged() {
  if (m_bShowing) SetModified();
}

bool CSetupdlgSmtp::OnApply() {
  // A refused port stops the apply before anything is saved.
  if (m_nShown >= 0 && !OnPortLeft()) return false;
  if (m_nShown >= 0) SaveData();
  m_Config.m_SendNotificationsToPMOn = m_ui->c1191->isChecked() ? 1 : 0;
  m_Config.m_SendNotificationsToPMSMTP = m_ui->c1192->isChecked() ? 1 : 0;
  m_Config.m_SendNotificationsToPMPOP3 = m_ui->c1193->isChecked() ? 1 : 0;
  m_Config.m_sendfrompm = m_ui->c1194->isChecked() ? 1 : 0;
  // Non-numeric retries text is stored as 0.
  m_Config.m_smtpretries = AtoI(m_ui->c1206);
  return CExtResizablePropertyPageNew::OnApply();
}
