/*
 * Edits one account's settings. ShowAccount copies the account's fields into the m_ value members,
 * which hold the last shown values, and into the controls. Each change handler compares its
 * control with those members, and a difference emits modified. SaveAccount copies the controls
 * back into the record that m_pAccount points to. The SMTP server choice is held apart in
 * m_PickedSMTPServer, so the account's server index changes only when a server was picked.
 * m_bNoConfig is the caller's int, cleared on each save.
 */
#include "console/pages/SetupdlgAccounts.h"

#include "ui_SetupdlgAccounts.h"

#include "common/Util.h"
#include "config/MasterConfig.h"
#include "console/framework/ConsoleStrings.h"
#include "console/framework/EditStyles.h"
#include "console/framework/OpenEditors.h"
#include "console/framework/UiServices.h"
#include "console/framework/UiText.h"
#include "console/pages/AccountFields.h"
#include "console/wizards/PropSheetAccountWizard.h"

CSetupdlgAccounts::CSetupdlgAccounts(CMasterConfig& config, const CUtil& util, int& noConfig,
                                     UiServices& ui)
    : CPageTab(config), m_Util(util), m_bNoConfig(noConfig), m_Ui(ui) {
  // Host and destination are entered in lower case, and the days field takes digits only.
  SetLowerCaseEntry(m_ui->c346);
  SetLowerCaseEntry(m_ui->c1093);
  SetDigitsOnlyEntry(m_ui->c1023);
  m_ui->c872->clear();
  m_ui->c872->addItems(ServerTypeNames());
  // The password and port fields are checked on leaving: OnPasswordLeft and OnPortLeft put back
  // the last shown value and report a refusal.
  SetLeaveCheck(m_ui->c386, [this] { return OnPasswordLeft(); });
  SetLeaveCheck(m_ui->c334, [this] { return OnPortLeft(); });

  connect(m_ui->c318, &QRadioButton::clicked, this, [this] { OnKindClicked(false); });
  connect(m_ui->c320, &QRadioButton::clicked, this, [this] { OnKindClicked(true); });
  // Keeping mail enables scheduled deleting and its days. As elsewhere, modified is raised only
  // when the state differs from the shown one; going back to the shown state does not clear it.
  connect(m_ui->c352, &QCheckBox::clicked, this, [this](bool checked) {
    m_ui->c1021->setEnabled(checked);
    m_ui->c1023->setEnabled(checked);
    m_ui->c1022->setEnabled(checked);
    ModifiedIf(checked != (m_nKeep != 0));
  });
  connect(m_ui->c1021, &QCheckBox::clicked, this, [this](bool checked) {
    m_ui->c1023->setEnabled(checked);
    m_ui->c1022->setEnabled(checked);
    ModifiedIf(checked != (m_nDelete != 0));
  });
  connect(m_ui->c896, &QCheckBox::clicked, this,
          [this](bool checked) { ModifiedIf(checked != (m_nNoPull != 0)); });
  // Picking a type writes its default port into c334, which also runs the port field's textChanged
  // comparison.
  connect(m_ui->c872, &QComboBox::activated, this, [this](int index) {
    m_ui->c334->setText(DefaultPortText(index));
    m_nServerType = index;
    SetModified(true);
  });
  // Held until SaveAccount, then written into the account.
  connect(m_ui->c1189, &QComboBox::activated, this, [this](int index) {
    m_PickedSMTPServer = index;
    SetModified(true);
  });
  connect(m_ui->c1093, &QLineEdit::textChanged, this,
          [this](const QString& text) { ModifiedIf(text != m_strDest); });
  connect(m_ui->c1097, &QLineEdit::textChanged, this,
          [this](const QString& text) { ModifiedIf(text != m_cstrUsername); });
  connect(m_ui->c346, &QLineEdit::textChanged, this, [this](const QString& text) {
    // Host names compare case-insensitively, so changing only the letter case does not mark the
    // page modified.
    ModifiedIf(text.compare(m_cstrPOP3host, Qt::CaseInsensitive) != 0);
  });
  // A password that differs only in letter case is another password.
  connect(m_ui->c386, &QLineEdit::textChanged, this,
          [this](const QString& text) { ModifiedIf(text != m_cstrPassword); });
  connect(m_ui->c334, &QLineEdit::textChanged, this, [this](const QString& text) {
    ModifiedIf(text.compare(m_strPort, Qt::CaseInsensitive) != 0);
  });
  connect(m_ui->c1023, &QLineEdit::textChanged, this,
          [this](const QString& text) { ModifiedIf(DecimalValue(text) != m_nDays); });
  connect(m_ui->c892, &QPushButton::clicked, this, [this] { OnConnectionCheck(); });
}

CSetupdlgAccounts::~CSetupdlgAccounts() = default;

// Only a true value emits modified; false clears the flag silently.
void CSetupdlgAccounts::SetModified(bool modified) {
  m_bModified = modified;
  if (modified) emit this->modified();
}

// Never clears the flag: an edit undone by hand leaves the page modified.
void CSetupdlgAccounts::ModifiedIf(bool differs) {
  if (differs) SetModified(true);
}

void CSetupdlgAccounts::ShowKindTexts(bool domain) {
  m_ui->c409->setText(ResText(domain ? 768 : 99));
  m_ui->c368->setVisible(!domain);
  m_ui->c876->setVisible(domain);
}

void CSetupdlgAccounts::OnKindClicked(bool domain) {
  ShowKindTexts(domain);
  // Compares the domain radio's state with the shown kind, not the argument, so a click on the
  // already checked radio does not mark the page modified.
  ModifiedIf(m_ui->c320->isChecked() != (m_nDomain != 0));
  emit domainChosen(domain);
}

// Hides or shows every direct child. After filling, the showing loop has made both kind panels
// visible, so only the one matching the checked radio is kept. The modified flag is cleared last,
// dropping whatever it held for the account shown before.
void CSetupdlgAccounts::ShowAccountControls(CAccounts* account) {
  const bool shown = account != nullptr;
  for (QWidget* control : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    control->setVisible(shown);
  if (!shown) {
    m_pAccount = nullptr;
    return;
  }
  ShowAccount(account);
  m_ui->c368->setVisible(m_ui->c318->isChecked());
  m_ui->c876->setVisible(m_ui->c320->isChecked());
  m_bModified = false;
}

// With a null account, only domain, keep and no-pull are reset; the other last-shown values stay
// as they were.
void CSetupdlgAccounts::ShowAccount(CAccounts* account) {
  m_pAccount = account;
  m_nDomain = m_nKeep = m_nNoPull = 0;
  if (account) {
    m_cstrPOP3host = Q(account->m_POPHOST);
    m_cstrUsername = Q(account->m_UID);
    m_cstrPassword = Q(account->m_PWD);
    m_nDomain = account->m_ISMULTIPLE ? 1 : 0;
    m_strDest = Q(account->m_DEST);
    m_nKeep = account->m_LEAVEMAIL;
    m_nDelete = account->m_USESCHEDULEDDELETING;
    m_nDays = account->m_SCHEDULEDDELETINGDAYS;
    m_nNoPull = account->m_PULL;
    m_strPort = QString::number(account->m_PORT);
    m_nServerType = account->m_SERVERTYPE;
  }
  m_PickedSMTPServer.reset();
  // A negative stored day count is shown, and later saved, as 0.
  if (m_nDays < 0) m_nDays = 0;
  m_ui->c346->setText(m_cstrPOP3host);
  m_ui->c1097->setText(m_cstrUsername);
  m_ui->c386->setText(m_cstrPassword);
  m_ui->c334->setText(m_strPort);
  m_ui->c320->setChecked(m_nDomain);
  m_ui->c318->setChecked(!m_nDomain);
  m_ui->c1093->setText(m_strDest);
  m_ui->c352->setChecked(m_nKeep);
  m_ui->c1021->setChecked(m_nDelete);
  m_ui->c1023->setText(QString::number(m_nDays));
  // Same enabling rules as the click handlers: deleting needs keep, and days need keep and delete.
  m_ui->c1021->setEnabled(m_nKeep);
  m_ui->c1023->setEnabled(m_nKeep && m_nDelete);
  m_ui->c1022->setEnabled(m_nKeep && m_nDelete);
  m_ui->c896->setChecked(m_nNoPull);
  // A stored type outside 0..3 leaves the combo with no selection.
  m_ui->c872->setCurrentIndex(m_nServerType >= 0 && m_nServerType < 4 ? m_nServerType : -1);
  RefreshSMTPServers();
  ShowKindTexts(m_nDomain);
}

void CSetupdlgAccounts::RefreshSMTPServers() {
  QStringList names;
  for (const CSMTPConfig& server : m_Config.m_SMTPServers) names << Q(server.m_Name);
  QStringList shown;
  for (int i = 0; i < m_ui->c1189->count(); ++i) shown << m_ui->c1189->itemText(i);
  // The list is refilled only when the names changed, so an unchanged list keeps its state.
  if (shown != names) {
    m_ui->c1189->clear();
    m_ui->c1189->addItems(names);
  }
  // The account's index as it is now: the SMTP page renumbers it when a
  // server is deleted.
  int index = m_PickedSMTPServer.value_or(m_pAccount ? m_pAccount->m_SMTPSERVER : -1);
  // Example: an account on -1 with a default index of 2 and three servers shows server 2; an index
  // of 5 with three servers shows none.
  if (index < 0) index = m_Config.GetDefaultSMTPServerIndex();
  m_ui->c1189->setCurrentIndex(index < m_ui->c1189->count() ? index : -1);
}

void CSetupdlgAccounts::SaveAccount() {
  if (m_pAccount) {
    // Run first so that a refused port is put back before c334 is read; its result is ignored, and
    // the save goes on.
    OnPortLeft();
    m_cstrPOP3host = m_ui->c346->text();
    m_cstrUsername = m_ui->c1097->text();
    m_cstrPassword = m_ui->c386->text();
    m_nDomain = m_ui->c320->isChecked() ? 1 : 0;
    m_strDest = m_ui->c1093->text();
    m_nKeep = m_ui->c352->isChecked() ? 1 : 0;
    m_nDelete = m_ui->c1021->isChecked() ? 1 : 0;
    m_nNoPull = m_ui->c896->isChecked() ? 1 : 0;
    m_strPort = m_ui->c334->text();
    m_nServerType = m_ui->c872->currentIndex();
    m_nDays = DecimalValue(m_ui->c1023->text());

    CAccounts& account = *m_pAccount;
    // Compared before the assignments below; the flag stays set until the owner calls
    // ClearRecordedFieldsChanged.
    if (account.m_DEST != m_strDest.toStdString() ||
        account.m_POPHOST != m_cstrPOP3host.toStdString() ||
        account.m_UID != m_cstrUsername.toStdString())
      m_bRecordedFieldsChanged = true;
    account.m_DEST = m_strDest.toStdString();
    // Runs after m_DEST is assigned, so it works on the new destination.
    account.ParseDomains();
    account.m_ISMULTIPLE = m_nDomain;
    account.m_USESCHEDULEDDELETING = m_nDelete;
    account.m_SCHEDULEDDELETINGDAYS = m_nDays;
    account.m_LEAVEMAIL = m_nKeep;
    account.m_PULL = m_nNoPull;
    account.m_POPHOST = m_cstrPOP3host.toStdString();
    account.m_SERVERTYPE = m_nServerType;
    // Types 2 and 3 turn SSL on; 0, 1, or -1 with no type selected turn it off.
    account.m_USESSL = m_nServerType >= 2 ? 1 : 0;
    account.m_PWD = m_cstrPassword.toStdString();
    account.m_UID = m_cstrUsername.toStdString();
    account.m_PORT = DecimalValue(m_strPort);
    // An account keeps its server (or the default, -1) until one is picked.
    if (m_PickedSMTPServer) account.m_SMTPSERVER = *m_PickedSMTPServer;
    m_bNoConfig = 0;
  }
  m_PickedSMTPServer.reset();
  m_bModified = false;
}

CAccounts* CSetupdlgAccounts::RunAccountWizard() {
  // The leading :: calls the free function of the same name rather than this member.
  return ::RunAccountWizard(m_Config, m_Util, m_bNoConfig, m_Ui, this);
}

bool CSetupdlgAccounts::OnPasswordLeft() {
  // With no shown account every text passes; a refused password is replaced by the last shown one,
  // and message 641 is shown.
  if (!m_pAccount || IsValidPasswordText(m_ui->c386->text())) return true;
  m_ui->c386->setText(m_cstrPassword);
  m_Ui.MessageBox(this, ResText(641));
  return false;
}

bool CSetupdlgAccounts::OnPortLeft() {
  // What was not typed is not refused: a port stored before stays as it was.
  const QString typed = m_ui->c334->text();
  // Example: a stored port that PortOf would refuse passes while it is left untouched; any other
  // text PortOf refuses gets the stored port back.
  if (!m_pAccount || typed == m_strPort || PortOf(typed)) return true;
  m_ui->c334->setText(m_strPort);
  m_Ui.MessageBox(this, ResText(IDS_BAD_PORT));
  return false;
}

void CSetupdlgAccounts::OnConnectionCheck() {
  const int type = m_ui->c872->currentIndex();
  // Nothing is checked without a type in 0..3 or with a refused port.
  if (type < 0 || type > 3 || !OnPortLeft()) return;
  // The typed values become the last shown ones, so later change handlers compare against them;
  // the account record itself is not written.
  m_cstrPOP3host = m_ui->c346->text();
  m_cstrUsername = m_ui->c1097->text();
  m_cstrPassword = m_ui->c386->text();
  m_strPort = m_ui->c334->text();
  const QString result =
      CheckConnection(m_Config, m_cstrPOP3host.toStdString(), m_cstrUsername.toStdString(),
                      m_cstrPassword.toStdString(), DecimalValue(m_strPort), type);
  const QString name = m_pAccount ? Q(m_pAccount->m_sAccountName) : QString();
  // Shown as the account name, " : ", and the result; the name part is empty when no account is
  // shown.
  m_Ui.MessageBox(this, QStringLiteral("%1 : %2").arg(name, result));
}
