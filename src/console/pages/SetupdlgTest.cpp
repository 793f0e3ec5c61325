#include "console/pages/SetupdlgTest.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>

#include "ui_SetupdlgTest.h"

#include "common/HiResTimer.h"
#include "common/StrUtil.h"
#include "config/Accounts.h"
#include "config/MasterConfig.h"
#include "config/SMTPConfig.h"
#include "console/framework/UiText.h"
#include "transport/mailbox/Pop3Connection.h"
#include "transport/smtp/SMTPConnection.h"

using bvEmailFramework::CPop3Connection;

namespace {

QString Seconds(const CHiResTimer& timer) {
  return ResFormat(745, {QString::number(timer.GetElapsedSeconds(), 'f', 1)});
}

}  // namespace

CSetupdlgTest::CSetupdlgTest(CMasterConfig& config, UiServices& ui)
    : CExtResizablePropertyPage(72, 780),
      m_ui(std::make_unique<Ui::CSetupdlgTest>()),
      m_Config(config),
      m_Ui(ui),
      m_Context(config) {
  m_ui->setupUi(this);
  SetStringTexts(this);
  m_ui->c337->setFocusProxy(m_ui->c306);
  connect(m_ui->c306, &QPushButton::clicked, this, [this] { OnStart(); });
  connect(m_ui->c310, &QPushButton::clicked, m_ui->c337, &QPlainTextEdit::clear);
}

CSetupdlgTest::~CSetupdlgTest() {
  if (IsRunning()) QApplication::restoreOverrideCursor();
}

void CSetupdlgTest::AppendText(const QString& line) { m_ui->c337->appendPlainText(line); }

void CSetupdlgTest::Append(const std::string& line) { AppendText(QString::fromStdString(line)); }

void CSetupdlgTest::OnStart() {
  if (IsRunning()) return;
  m_ui->c306->setEnabled(false);
  m_ui->c337->clear();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  AppendText(ResText(770));
  Append("");
  m_Step = Step::Accounts;
  m_nNext = 0;
  QTimer::singleShot(0, this, [this] { RunStep(); });
}

void CSetupdlgTest::RunStep() {
  if (m_Step == Step::Accounts) {
    // The accounts are counted anew: another page may have changed them.
    if (m_nNext < static_cast<size_t>(std::max(m_Config.m_nAccounts, 0)) &&
        m_nNext < m_Config.m_Accounts.size()) {
      const CAccounts& account = *m_Config.m_Accounts[m_nNext++];
      const int type = account.m_SERVERTYPE;
      const int protocol = MailboxAccessOf(type).protocol;
      if (protocol == 1)
        Append("------------------------- POP3-SERVER ---------------------");
      else if (protocol == 2)
        Append("------------------------- IMAP-SERVER ---------------------");
      CHiResTimer timer;
      timer.Start();
      TestAccount(type, account.m_POPHOST, account.m_UID, account.m_PWD, account.m_PORT);
      timer.Stop();
      const QString time = Seconds(timer);
      Append("");
      AppendText(time);
      Append("");
      Append("");
      m_Config.Log(time.toStdString());
    } else {
      Append("");
      Append("");
      Append("------------------------- SMTP-SERVER ---------------------");
      Append("");
      m_pSmtp = std::make_unique<bvEmailFramework::CSMTPConnection>(m_Context);
      m_pSmtp->SetTimeout(m_Config.m_smtptimeout * 1000);
      m_Step = Step::SmtpServers;
      m_nNext = 0;
    }
  } else if (m_Step == Step::SmtpServers) {
    if (m_nNext < m_Config.m_SMTPServers.size()) {
      const CSMTPConfig server = m_Config.m_SMTPServers[m_nNext++];
      TestSmtpServer(server);
    } else {
      Finish();
      return;
    }
  } else {
    return;
  }
  m_ui->c337->verticalScrollBar()->setValue(m_ui->c337->verticalScrollBar()->maximum());
  QTimer::singleShot(0, this, [this] { RunStep(); });
}

void CSetupdlgTest::Finish() {
  m_pSmtp.reset();
  Append("");
  Append("");
  AppendText(ResText(632));
  Append("");
  Append("");
  m_ui->c337->verticalScrollBar()->setValue(m_ui->c337->verticalScrollBar()->maximum());
  m_Step = Step::Idle;
  QApplication::restoreOverrideCursor();
  m_ui->c306->setEnabled(true);
}

void CSetupdlgTest::TestAccount(int serverType, const std::string& host, const std::string& user,
                                const std::string& password, int port) {
  AppendText(ResFormat(633, {QString::fromStdString(host), QString::fromStdString(user)}));
  const MailboxAccess access = MailboxAccessOf(serverType);
  CPop3Connection connection(m_Context);
  if (access.tls) {
    connection.m_bUseSSL = 1;
    connection.SetSSLMode(1);
  }
  const auto stop = [&](const std::string& line, bool show) {
    if (show) Append(line);
    m_Config.Log(line);
  };
  if (access.protocol == 1) {
    if (!connection.Connect(host, port, 1)) return;
    Append("USER " + user);
    if (!connection.Send("USER " + user + "\r\n")) {
      stop("Failed to send the USER command to the POP3 server", false);
      connection.disConnect();
      return;
    }
    connection.ReadCommandResponse();
    if (connection.IsSessionBroken()) {
      stop("Failed while connected to read a USER command response from the POP3 server", false);
      connection.disConnect();
      return;
    }
    Append(TrimWhite(connection.GetLastCommandResponse()));
    Append("PASS " + std::string(password.size(), '*'));
    if (!connection.Send("PASS " + password + "\r\n", CPop3Connection::LogMode::Masked)) {
      stop("Failed to send the PASS command to the POP3 server", false);
      connection.disConnect();
      return;
    }
    const bool ok = connection.ReadCommandResponse();
    if (connection.IsSessionBroken()) {
      stop("Failed while connected to read a PASS command response from the POP3 server", false);
      connection.disConnect();
      return;
    }
    Append(TrimWhite(connection.GetLastCommandResponse()));
    if (!ok) {
      AppendText(ResText(772));
      connection.disConnect();
      return;
    }
    connection.Send("STAT\r\n");
    connection.ReadCommandResponse();
    Append(TrimWhite(connection.GetLastCommandResponse()));
    connection.Send("QUIT\r\n");
    connection.ReadCommandResponse();
    Append(TrimWhite(connection.GetLastCommandResponse()));
    connection.disConnect();
    return;
  }
  if (access.protocol == 2) {
    if (!connection.Connect(host, port, 2)) return;
    std::string tag = connection.NextImapTag();
    // Shown as the log shows it: the password never reaches the screen.
    Append(tag + " login " + user + " ****");
    if (!connection.Send(tag + " login " + user + " " + password + "\r\n",
                         CPop3Connection::LogMode::Masked)) {
      stop("Failed to send the LOGIN command to the IMAP server", true);
      connection.disConnect();
      return;
    }
    std::string reply = connection.ReadImapTaggedResponse(tag);
    Append(tag + " " + reply);
    if (reply.rfind("ok", 0) != 0) {
      stop("LOGIN fehlgeschlagen IMAP server", true);
      connection.disConnect();
      return;
    }
    tag = connection.NextImapTag();
    Append(tag + " select inbox");
    if (!connection.Send(tag + " select inbox\r\n")) {
      stop("Failed to send the SELECT command to the IMAP server", true);
      connection.disConnect();
      return;
    }
    reply = connection.ReadImapTaggedResponse(tag);
    Append(tag + " " + reply);
    if (reply.rfind("ok", 0) != 0) {
      stop("LOGIN fehlgeschlagen IMAP server", true);
      connection.disConnect();
      AppendText(ResText(772));
      return;
    }
    connection.DisConnect(2);
    Append("IMAP Disconnect.");
  }
}

void CSetupdlgTest::TestSmtpServer(const CSMTPConfig& server) {
  bvEmailFramework::CSMTPConnection& connection = *m_pSmtp;
  AppendText(ResFormat(747, {QString::fromStdString(server.m_Host)}));
  CHiResTimer timer;
  timer.Start();
  // The connection's own trace, masked as in the send log.
  m_Context.SetTrace([this](const std::string& line) {
    const std::string text = TrimWhite(line);
    if (!text.empty()) Append(text);
  });
  const bool auth = server.m_UseAuthentication != 0;
  const bool ok = connection.Connect(
      server.m_Host, auth ? server.m_AuthMethod : 0, auth ? server.m_User : std::string(),
      auth ? server.m_Pass : std::string(), server.m_Port, server.m_UseSSL != 0);
  m_Context.SetTrace(nullptr);
  const std::string reply = connection.GetLastCommandResponse();
  Append(TrimWhite(reply));
  if (!ok) {
    AppendText(ResText(772));
    m_Config.Log("Warning Sender : Failed to connect to email server : " + reply);
  }
  timer.Stop();
  const QString time = Seconds(timer);
  AppendText(time);
  Append("");
  m_Config.Log(time.toStdString());
  connection.Disconnect(true);
}
