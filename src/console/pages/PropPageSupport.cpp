/*
 * Mails a support report built from a freshly generated support id, a sender prefilled from the
 * default SMTP server's postmaster, the time of the error and a description. OnBnClickedSend
 * checks the fields through CSupportReport::CheckFields, builds and sends the report under a wait
 * cursor, then disables the send button and shows the result. The event filter on the description
 * field makes Enter press the send button.
 */
#include "console/pages/PropPageSupport.h"

#include "ui_PropPageSupport.h"

#include <QApplication>
#include <QKeyEvent>

#include "common/SecretMask.h"
#include "console/framework/UiServices.h"
#include "console/framework/UiText.h"
#include "engine/app/TrovanixApp.h"
#include "update/support/SupportReport.h"

CPropPageSupport::CPropPageSupport(CTrovanixApp& app, UiServices& ui)
    : CExtResizablePropertyPage(755, 232),
      m_App(app),
      m_Ui(ui),
      m_ui(std::make_unique<Ui::CPropPageSupport>()) {
  m_ui->setupUi(this);
  SetStringTexts(this);
  m_ui->c1012->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Lets eventFilter see Enter in the description before the text edit does.
  m_ui->c1074->installEventFilter(this);
  connect(m_ui->c799, &QPushButton::clicked, this, [this] { OnBnClickedSend(); });
}

CPropPageSupport::~CPropPageSupport() = default;

bool CPropPageSupport::OnInitDialog() {
  m_ui->c1077->setText(QString::fromStdString(CSupportReport::NewSupportId()));
  if (const CSMTPConfig* server = m_App.m_Config.GetDefaultSMTPServer())
    m_ui->c1069->setText(QString::fromStdString(server->m_Postmaster));
  return true;
}

bool CPropPageSupport::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_ui->c1074 && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      // Ctrl+Enter inserts a newline. Plain Enter clicks send only while the button is enabled, so
      // it does nothing after a send. Either way the key is consumed.
      if (key->modifiers() & Qt::ControlModifier)
        m_ui->c1074->insertPlainText(QStringLiteral("\n"));
      else if (m_ui->c799->isEnabled())
        m_ui->c799->click();
      return true;
    }
  }
  return CExtResizablePropertyPage::eventFilter(watched, event);
}

void CPropPageSupport::OnBnClickedSend() {
  const std::string sender = m_ui->c1069->text().toStdString();
  const std::string when = m_ui->c1071->text().toStdString();
  const std::string description = m_ui->c1074->toPlainText().toStdString();
  // CheckFields gives a text id for the first bad field and 0 when all are acceptable; nothing is
  // sent on a refusal.
  if (const unsigned check = CSupportReport::CheckFields(m_App.m_Util, sender, when, description)) {
    m_Ui.MessageBox(this, ResText(check));
    return;
  }
  CSupportReport::Result result;
  // The servers' passwords may have been typed and not yet applied.
  std::vector<std::string> passwords;
  // Collects the SMTP passwords held in the configuration now, including typed ones not yet
  // applied; the KnownSecretsInUse built from them lives until the method returns, so it spans
  // building the report.
  for (const CSMTPConfig& server : m_App.m_Config.m_SMTPServers) passwords.push_back(server.m_Pass);
  const KnownSecretsInUse inUse(passwords);
  {
    // The report is built and sent while the administrator waits.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    CSupportReport report(m_App);
    result =
        report.BuildSupportReport(m_ui->c1077->text().toStdString(), sender, when, description);
    // The override cursor is restored in the same block, right after BuildSupportReport returns.
    QApplication::restoreOverrideCursor();
  }
  // The button is disabled whatever the result says, so one page sends at most once.
  m_ui->c799->setEnabled(false);
  // CRLF line ends in the result are turned into plain newlines before showing it.
  m_Ui.MsgBox(
      this,
      QString::fromStdString(result.message).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}
