/*
 * Drives the connection test page: OnStart copies every account's mailbox login and every SMTP
 * server into a Job, registers their passwords as secrets in use, and starts a worker thread on
 * RunTest. The worker tests each account with TestAccount, then each SMTP server with
 * TestSmtpServer over one shared connection, and sends every transcript line through Post, which
 * the posted-call queue runs on the main thread only while the run number still matches.
 * SetCurrent publishes the connection the worker is blocked in, so Stop can end it from the main
 * thread. EndRun joins the worker and restores the idle page, and is reached either from the
 * worker's last posted call or from Stop.
 */
#include "console/pages/SetupdlgTest.h"

#include <QApplication>
#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <algorithm>
#include <chrono>

#include "ui_SetupdlgTest.h"

#include "common/HiResTimer.h"
#include "common/SecretMask.h"
#include "common/StrUtil.h"
#include "config/Accounts.h"
#include "config/MasterConfig.h"
#include "console/framework/ExtResizablePropertySheet.h"
#include "console/framework/UiText.h"
#include "transport/mailbox/Pop3Connection.h"
#include "transport/smtp/SMTPConnection.h"

using bvEmailFramework::CPop3Connection;
using bvEmailFramework::CSMTPConnection;

namespace {

// Elapsed time with one decimal inside text 745, e.g. 2.345 s gives "2.3".
QString Seconds(const CHiResTimer& timer) {
  return ResFormat(745, {QString::number(timer.GetElapsedSeconds(), 'f', 1)});
}

}  // namespace

CSetupdlgTest::CSetupdlgTest(CMasterConfig& config, UiServices& ui)
    : CExtResizablePropertyPage(72, 780),
      m_ui(std::make_unique<Ui::CSetupdlgTest>()),
      m_Config(config),
      m_Ui(ui),
      m_Pop3Context(config),
      m_SmtpContext(config) {
  m_ui->setupUi(this);
  SetStringTexts(this);
  // Focusing the transcript moves focus on to the Start button.
  m_ui->c337->setFocusProxy(m_ui->c306);
  connect(m_ui->c306, &QPushButton::clicked, this, [this] { OnStart(); });
  connect(m_ui->c310, &QPushButton::clicked, m_ui->c337, &QPlainTextEdit::clear);
}

CSetupdlgTest::~CSetupdlgTest() { Stop(); }

bool CSetupdlgTest::OnInitDialog() {
  // OK, Cancel and the close box all end the sheet here.
  if (QDialog* sheet = GetSheet()) connect(sheet, &QDialog::finished, this, [this] { Stop(); });
  return CExtResizablePropertyPage::OnInitDialog();
}

void CSetupdlgTest::AppendLines(const QStringList& lines) {
  // A server's reply may repeat the password it was given.
  for (const QString& line : lines)
    m_ui->c337->appendPlainText(Q(MaskSecretsInText(line.toStdString())));
  // Keeps the newest lines in view after each batch.
  m_ui->c337->verticalScrollBar()->setValue(m_ui->c337->verticalScrollBar()->maximum());
}

void CSetupdlgTest::PostCall(int run, std::function<void()> call) {
  m_posted.Post(run, std::move(call));
}

// The lines are captured by value, so the worker's copy can go out of scope before the main thread
// shows them.
void CSetupdlgTest::Post(int run, QStringList lines) {
  PostCall(run, [this, lines = std::move(lines)] { AppendLines(lines); });
}

void CSetupdlgTest::OnStart() {
  // A second Start while the worker lives is ignored; IsRunning stays true until EndRun joins it.
  if (IsRunning()) return;
  Job job;
  // Clamps the stored count to the list's size, e.g. m_nAccounts 5 with 3 entries tests 3, and a
  // negative count tests none.
  const size_t accounts =
      std::min(static_cast<size_t>(std::max(m_Config.m_nAccounts, 0)), m_Config.m_Accounts.size());
  for (size_t i = 0; i < accounts; ++i) {
    const CAccounts& a = *m_Config.m_Accounts[i];
    job.accounts.push_back({a.m_SERVERTYPE, a.m_POPHOST, a.m_UID, a.m_PWD, a.m_PORT});
  }
  job.servers = m_Config.m_SMTPServers;
  job.smtpTimeoutMs = CMasterConfig::TimeoutMs(m_Config.m_smtptimeout);
  std::vector<std::string> passwords;
  for (const Account& account : job.accounts) passwords.push_back(account.password);
  for (const CSMTPConfig& server : job.servers) passwords.push_back(server.m_Pass);
  // Passwords stay registered until EndRun, after the run's last posted line has been shown.
  m_pPasswordsInUse = std::make_unique<KnownSecretsInUse>(passwords);

  m_ui->c306->setEnabled(false);
  m_ui->c337->clear();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  AppendLines({ResText(770), QString()});
  // The new run number marks this run's posts; anything still queued from an earlier run no longer
  // matches and is dropped.
  ++m_nRun;
  m_bStop = false;
  m_bWorkerDone = false;
  // The queue is started before the thread exists, so the worker's first Post is never lost.
  m_posted.Start();
  m_worker = std::thread([this, job = std::move(job), run = m_nRun] { RunTest(job, run); });
}

void CSetupdlgTest::RunTest(const Job& job, int run) {
  for (const Account& account : job.accounts) {
    if (m_bStop) break;
    const int protocol = MailboxAccessOf(account.serverType).protocol;
    // A server type with any other protocol gets no header, and TestAccount only posts its host
    // line for it; its time is still posted and logged.
    if (protocol == 1)
      Post(run, {QStringLiteral("------------------------- POP3-SERVER ---------------------")});
    else if (protocol == 2)
      Post(run, {QStringLiteral("------------------------- IMAP-SERVER ---------------------")});
    CHiResTimer timer;
    timer.Start();
    TestAccount(account, run);
    timer.Stop();
    const QString time = Seconds(timer);
    Post(run, {QString(), time, QString(), QString()});
    m_Config.Log(time.toStdString());
  }
  if (!m_bStop) {
    Post(run, {QString(), QString(),
               QStringLiteral("------------------------- SMTP-SERVER ---------------------"),
               QString()});
    // One connection serves all servers in turn.
    auto connection = std::make_shared<CSMTPConnection>(m_SmtpContext);
    connection->SetTimeout(job.smtpTimeoutMs);
    // Published so Stop can abort this connection while Connect blocks.
    SetCurrent(nullptr, connection);
    for (const CSMTPConfig& server : job.servers) {
      if (m_bStop) break;
      TestSmtpServer(*connection, server, run);
    }
    // Dropping the pointer here makes the last reference the worker's local one, so the connection
    // is destroyed on this thread.
    SetCurrent(nullptr, nullptr);
  }
  if (!m_bStop) Post(run, {QString(), QString(), ResText(632), QString(), QString()});
  // After a Stop the run number has moved on, so this call is dropped and Stop runs EndRun itself.
  PostCall(run, [this] { EndRun(); });
  {
    std::lock_guard<std::mutex> lock(m_doneLock);
    // Set under the lock that Stop's wait uses, so Stop never misses the change between its check
    // and its wait.
    m_bWorkerDone = true;
  }
  m_workerDone.notify_all();
}

void CSetupdlgTest::TestAccount(const Account& account, int run) {
  const std::string& user = account.user;
  Post(run, {ResFormat(633, {Q(account.host), Q(user)})});
  const MailboxAccess access = MailboxAccessOf(account.serverType);
  auto shared = std::make_shared<CPop3Connection>(m_Pop3Context);
  // Published for Stop; the SMTP slot is null while an account is tested.
  SetCurrent(shared, nullptr);
  CPop3Connection& connection = *shared;
  if (access.tls) {
    connection.m_bUseSSL = 1;
    connection.SetSSLMode(1);
  }
  // Immediately invoked lambda: each failure can return early and still reach the SetCurrent reset
  // after it.
  const auto show = [&](const std::string& line) { Post(run, {Q(line)}); };
  // A reply that never came (or was broken off) ends the dialogue with why.
  const auto showBreak = [&] {
    if (connection.IsSessionBroken()) Post(run, {Q(connection.GetBreakReason()), ResText(772)});
  };
  // A connection that could not be made says why, as a silent server does.
  const auto showConnectFailure = [&] {
    Post(run, {Q(connection.GetConnectFailure()), ResText(772)});
  };
  // For POP3 the reason is only logged (shown false); for IMAP it is shown too. Either way a
  // broken session adds its cause and the connection is closed.
  const auto stop = [&](const std::string& line, bool shown) {
    if (shown) show(line);
    m_Config.Log(line);
    showBreak();
    connection.disConnect();
  };
  [&] {
    if (access.protocol == 1) {
      if (!connection.Connect(account.host, account.port, 1)) return showConnectFailure();
      show("USER " + user);
      if (!connection.Send("USER " + user + "\r\n"))
        return stop("Failed to send the USER command to the POP3 server", false);
      connection.ReadCommandResponse();
      if (connection.IsSessionBroken())
        return stop("Failed while connected to read a USER command response from the POP3 server",
                    false);
      show(TrimWhite(connection.GetLastCommandResponse()));
      // Only the length of the password is shown, e.g. "secret" gives "PASS ******"; the send
      // itself logs it masked.
      show("PASS " + std::string(account.password.size(), '*'));
      if (!connection.Send("PASS " + account.password + "\r\n", CPop3Connection::LogMode::Masked))
        return stop("Failed to send the PASS command to the POP3 server", false);
      const bool ok = connection.ReadCommandResponse();
      if (connection.IsSessionBroken())
        return stop("Failed while connected to read a PASS command response from the POP3 server",
                    false);
      show(TrimWhite(connection.GetLastCommandResponse()));
      // A refused login is reported without a break reason, since the session itself is intact.
      if (!ok) {
        Post(run, {ResText(772)});
        connection.disConnect();
        return;
      }
      // STAT and QUIT replies are shown as received; the account's time is posted whatever they
      // say.
      connection.Send("STAT\r\n");
      connection.ReadCommandResponse();
      show(TrimWhite(connection.GetLastCommandResponse()));
      connection.Send("QUIT\r\n");
      connection.ReadCommandResponse();
      show(TrimWhite(connection.GetLastCommandResponse()));
      connection.disConnect();
      return;
    }
    if (access.protocol == 2) {
      if (!connection.Connect(account.host, account.port, 2)) return showConnectFailure();
      std::string tag = connection.NextImapTag();
      // As the log shows it: the password never reaches the screen.
      show(CPop3Connection::ImapLoginShown(tag, user));
      if (!connection.SendImapLogin(tag, user, account.password))
        return stop("Failed to send the LOGIN command to the IMAP server", true);
      std::string reply = connection.ReadImapTaggedResponse(tag);
      show(tag + " " + reply);
      if (reply.rfind("ok", 0) != 0) return stop("LOGIN fehlgeschlagen IMAP server", true);
      tag = connection.NextImapTag();
      show(tag + " select inbox");
      if (!connection.Send(tag + " select inbox\r\n"))
        return stop("Failed to send the SELECT command to the IMAP server", true);
      reply = connection.ReadImapTaggedResponse(tag);
      show(tag + " " + reply);
      if (reply.rfind("ok", 0) != 0) {
        stop("LOGIN fehlgeschlagen IMAP server", true);
        if (!connection.IsSessionBroken()) Post(run, {ResText(772)});
        return;
      }
      connection.DisConnect(2);
      show("IMAP Disconnect.");
    }
  }();
  SetCurrent(nullptr, nullptr);
}

void CSetupdlgTest::TestSmtpServer(CSMTPConnection& connection, const CSMTPConfig& server,
                                   int run) {
  Post(run, {ResFormat(747, {Q(server.m_Host)})});
  CHiResTimer timer;
  timer.Start();
  // The connection's own trace, masked as in the send log.
  m_SmtpContext.SetTrace([this, run](const std::string& line) {
    const std::string text = TrimWhite(line);
    if (!text.empty()) Post(run, {Q(text)});
  });
  const bool auth = server.m_UseAuthentication != 0;
  // Without authentication, method 0 and empty credentials are passed, whatever the entry still
  // holds.
  const bool ok = connection.Connect(
      server.m_Host, auth ? server.m_AuthMethod : 0, auth ? server.m_User : std::string(),
      auth ? server.m_Pass : std::string(), server.m_Port, server.m_UseSSL != 0);
  // Cleared at once so later activity on the shared connection does not reach the transcript.
  m_SmtpContext.SetTrace(nullptr);
  const std::string reply = connection.GetLastCommandResponse();
  QStringList lines{Q(TrimWhite(reply))};
  // A failed connect adds text 772 to the shown reply and logs the reply as a warning.
  if (!ok) {
    lines << ResText(772);
    m_Config.Log("Warning Sender : Failed to connect to email server : " + reply);
  }
  timer.Stop();
  const QString time = Seconds(timer);
  Post(run, lines << time << QString());
  m_Config.Log(time.toStdString());
  // The connection is disconnected after each server, so the next server starts from a closed
  // state.
  connection.Disconnect(true);
}

void CSetupdlgTest::SetCurrent(std::shared_ptr<CPop3Connection> pop3,
                               std::shared_ptr<CSMTPConnection> smtp) {
  std::lock_guard<std::mutex> lock(m_currentLock);
  m_pCurrentPop3 = std::move(pop3);
  m_pCurrentSmtp = std::move(smtp);
}

void CSetupdlgTest::StopCurrent(bool first) {
  // Under the lock: the worker cannot drop the connection meanwhile, so it
  // is never destroyed on this thread.
  std::lock_guard<std::mutex> lock(m_currentLock);
  if (m_pCurrentPop3) {
    // Only the first attempt closes the POP3 session; later ones abort, which only stops the
    // socket again.
    if (first)
      m_pCurrentPop3->disConnect();
    else
      m_pCurrentPop3->Abort();
  }
  if (m_pCurrentSmtp) m_pCurrentSmtp->Abort();
}

void CSetupdlgTest::Stop() {
  if (!m_worker.joinable()) return;
  // The worker's own EndRun post becomes stale too, so the EndRun below is the only one that runs.
  ++m_nRun;  // what the stopped worker still posts is dropped
  m_bStop = true;
  // Repeated: a connection that opens its socket after a stop starts afresh.
  // Name lookups included, every wait of the worker ends on the socket's stop.
  for (bool first = true;; first = false) {
    StopCurrent(first);
    std::unique_lock<std::mutex> lock(m_doneLock);
    if (m_workerDone.wait_for(lock, std::chrono::milliseconds(20),
                              [this] { return m_bWorkerDone; }))
      break;
  }
  EndRun();
}

void CSetupdlgTest::EndRun() {
  // A second call, e.g. from the destructor after the dialog ended, finds nothing to join and
  // returns.
  if (!m_worker.joinable()) return;
  m_worker.join();
  // The queue is stopped only after the join, so nothing the worker posted can still arrive.
  m_posted.Stop();
  m_pPasswordsInUse.reset();
  QApplication::restoreOverrideCursor();
  m_ui->c306->setEnabled(true);
}
