/*
 * Browses one account's mailbox on its POP3 or IMAP server. StartListing copies the account's
 * login into a Job, keeps the previous connection for the worker to close, and starts ListThread
 * on a new thread. The worker sends every control change through Post, tagged with its generation;
 * StopListing raises the generation, aborts the sockets until the worker reports done, joins it
 * and ends the login. OnLoad and OnDelete then use m_pConnection on the main thread, reading
 * message numbers and sizes back out of the list's first and fourth columns.
 */
#include "console/dialogs/DlgPop3Admin.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <cstdlib>

#include "ui_DlgPop3Admin.h"

#include "common/HiResTimer.h"
#include "common/SecretMask.h"
#include "common/StrUtil.h"
#include "config/Accounts.h"
#include "config/MasterConfig.h"
#include "console/framework/CustGridWnd.h"
#include "console/framework/UiServices.h"
#include "console/framework/UiText.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "transport/mailbox/FetchedMail.h"
#include "transport/mailbox/Pop3Connection.h"

using bvEmailFramework::CPop3Connection;

namespace {

// The same 1 and 2 are the protocol arguments passed to Connect and DisConnect below.
bool IsPop3(int serverType) { return MailboxAccessOf(serverType).protocol == 1; }
bool IsImap(int serverType) { return MailboxAccessOf(serverType).protocol == 2; }

// Divides by 1024 and keeps two decimals, so 1536 bytes gives "1.50 KB".
QString Kilobytes(double bytes) { return QString::number(bytes / 1024.0, 'f', 2) + " KB"; }

// For example, 3 messages of 2048 bytes in all give "3 E-Mails, 2.00 KB".
QString Totals(int count, double bytes) {
  return QString::number(count) + " E-Mails, " + Kilobytes(bytes);
}

// The five columns follow the header order set in OnInitDialog. OnLoad and OnDelete read column 0
// back as the message number, and OnLoad reads column 3 back as the size.
QStringList Row(int n, const CFetchedMail& header, double size) {
  return {QString::number(n), Q(CFetchedMail::DecodeHeaderText(header.GetFrom())),
          Q(CFetchedMail::DecodeHeaderText(header.GetSubject())), Kilobytes(size),
          Q(header.GetDate())};
}

}  // namespace

CDlgPop3Admin::CDlgPop3Admin(CMasterConfig& config, UiServices& ui, QWidget* parent)
    : CExtResizableDialog(parent),
      m_ui(std::make_unique<Ui::CDlgPop3Admin>()),
      m_Config(config),
      m_Ui(ui),
      m_Context(config),
      m_nPopTimeoutMs(CMasterConfig::TimeoutMs(config.m_poptimeout)) {
  m_ui->setupUi(this);
  SetStringTexts(this);
  m_ui->c927->setText(WithLineBreaks(m_ui->c927->text()));
  connect(m_ui->c840, &QPushButton::clicked, this, [this] { StartListing(); });
  connect(m_ui->c1127, &QPushButton::clicked, this, [this] { OnLoad(); });
  connect(m_ui->c868, &QPushButton::clicked, this, [this] { OnDelete(); });
}

// Joins a running worker before the members it uses are destroyed; the rows are left alone.
CDlgPop3Admin::~CDlgPop3Admin() { StopListing(false); }

void CDlgPop3Admin::OnInitDialog() {
  m_ui->c1047->clear();
  m_ui->c1052->clear();
  QTreeWidget* list = m_ui->c869;
  // Header order must match the columns built by Row.
  list->setHeaderLabels({ResText(694), ResText(695), ResText(692), ResText(693), ResText(703)});
  list->header()->setSectionsClickable(false);
  const int widths[] = {35, 110, 250, 60, 70};
  for (int i = 0; i < 5; ++i) ResizeSectionToFitHeader(*list->header(), i, widths[i]);
}

void CDlgPop3Admin::keyPressEvent(QKeyEvent* event) {
  // As a tab of the accounts page, Escape and Enter belong to the sheet;
  // a dialog's Escape would hide the tab's contents.
  if (!isWindow()) {
    QWidget::keyPressEvent(event);
    return;
  }
  CExtResizableDialog::keyPressEvent(event);
}

void CDlgPop3Admin::Post(int generation, std::function<void()> call) {
  m_posted.Post(generation, std::move(call));
}

void CDlgPop3Admin::ClearList() {
  m_ui->c869->clear();
  m_ui->c1047->clear();
  m_ui->c1052->clear();
}

void CDlgPop3Admin::EnableButtons(bool enable) {
  m_ui->c868->setEnabled(enable);
  m_ui->c1127->setEnabled(enable);
  m_ui->c840->setEnabled(enable);
}

void CDlgPop3Admin::AddRow(const QStringList& columns) {
  m_ui->c869->addTopLevelItem(new QTreeWidgetItem(columns));
}

// Shown when the server reports no messages or when a delete empties the list. Its first column
// reads "Info:", which atoi turns into 0, so Load and Delete skip it.
void CDlgPop3Admin::AddInfoRow() { AddRow({QStringLiteral("Info:"), ResText(689)}); }

// Load and Delete require an open login of either protocol on the current connection.
bool CDlgPop3Admin::LoggedIn() const {
  return m_pConnection && (m_pConnection->IsPOP3Connected() || m_pConnection->IsIMAPConnected());
}

// Any listing and login of the previous account end, and its rows are cleared, before the controls
// are shown or hidden for the new choice.
void CDlgPop3Admin::OnSelchangeCmbAccountSelect(bool bParent, const QString& sAcc, bool bSelected) {
  m_bParent = bParent;
  // The list and the login belong to the account shown until now.
  StopListing(true);
  const bool show = !bParent;
  for (QWidget* w : std::initializer_list<QWidget*>{m_ui->c869, m_ui->c839, m_ui->c927, m_ui->c868,
                                                    m_ui->c1127, m_ui->c840, m_ui->c1047})
    w->setVisible(show);
  // With the root selected the last account name is kept, but m_bParent makes StartListing refuse.
  if (!bParent) m_sShownAccount = sAcc.toStdString();
}

bool CDlgPop3Admin::OnKillActive() {
  StopListing(false);
  return true;
}

// Lists the shown account; nothing happens when no account of that name exists.
void CDlgPop3Admin::StartListing() {
  const CAccounts* account = m_Config.FindAccountByName(m_sShownAccount);
  if (!account) return;
  Job job;
  job.account = account->m_sAccountName;
  job.host = account->m_POPHOST;
  job.user = account->m_UID;
  job.password = account->m_PWD;
  job.serverType = account->m_SERVERTYPE;
  job.port = account->m_PORT;
  std::string folder = m_Config.Context().DataFolder() + account->m_DATADIR;
  // The folder is created before the checks below, so a refused listing still leaves it in place.
  if (!platform::IsDirectory(folder)) platform::MakeDir(folder);
  // The trailing slash lets OnLoad append a file name directly.
  if (folder.empty() || folder.back() != '/') folder += '/';
  // A root selection or an empty user or password refuses the listing; apart from the folder,
  // nothing has changed yet.
  if (m_bParent || job.user.empty() || job.password.empty()) return;

  // A listing still running is stopped and its rows are cleared before the new one begins.
  if (IsListing()) StopListing(true);
  // Posts still queued by any older worker now carry a stale generation and are dropped; the new
  // worker receives this value as its own copy.
  ++m_nGeneration;
  // StopListing leaves m_bStop set; it is reset here for the new worker.
  m_bStop = false;
  m_sListedAccount = job.account;
  m_nListedType = job.serverType;
  m_sListedFolder = folder;
  // The worker ends the previous login first, so its deletions take effect.
  m_pPrevious = std::move(m_pConnection);
  // The previous password stays registered until EndLogin releases it together with its login.
  m_pPreviousPasswordInUse = std::move(m_pPasswordInUse);
  m_pConnection = std::make_shared<CPop3Connection>(m_Context);
  m_pPasswordInUse = std::make_unique<KnownSecretsInUse>(std::vector<std::string>{job.password});
  m_pConnection->SetTimeout(m_nPopTimeoutMs);
  const bool ssl = MailboxAccessOf(job.serverType).tls;
  m_pConnection->m_bUseSSL = ssl ? 1 : 0;
  m_pConnection->SetSSLMode(ssl ? 1 : 0);
  // Cleared before the thread starts, so that StopListing's poll loop waits for this worker.
  m_bWorkerDone = false;
  ClearList();
  EnableButtons(false);
  // Started before the worker exists, so its first posts are delivered; JoinWorker stops it.
  m_posted.Start();
  // The worker holds its own references to both connections. m_pConnection keeps pointing at the
  // same connection, and Load and Delete use it once the listing ends.
  m_worker = std::thread(&CDlgPop3Admin::ListThread, this, std::move(job), m_pConnection,
                         m_pPrevious, m_nGeneration);
}

// Runs on the worker thread. It closes the previous login, logs in, posts the totals and one row
// per message, and always ends through finish.
void CDlgPop3Admin::ListThread(Job job, std::shared_ptr<CPop3Connection> connection,
                               std::shared_ptr<CPop3Connection> previous, int generation) {
  CHiResTimer timer;
  timer.Start();
  // Posts the duration and the join request, then sets m_bWorkerDone last. A stopping main thread
  // therefore leaves its poll loop only once the worker has queued its last posts.
  const auto finish = [&] {
    timer.Stop();
    const QString duration =
        QString::number(timer.GetElapsedSeconds(), 'f', 1) + " " + ResText(743);
    Post(generation, [this, duration] {
      EnableButtons(true);
      m_ui->c1052->setText(duration);
      m_Config.Log(duration.toStdString());
    });
    // A stop joins the worker itself; a worker that ends by itself is
    // joined here.
    Post(generation, [this] { JoinWorker(); });
    m_bWorkerDone = true;
  };
  // A stop requested before the thread ran skips the login entirely.
  if (m_bStop) {
    finish();
    return;
  }
  // Both protocols are checked, since the previous listing may have used either.
  if (previous) {
    if (previous->IsPOP3Connected()) previous->DisConnect(1);
    if (previous->IsIMAPConnected()) previous->DisConnect(2);
  }
  // The failure message is posted only when the connect failed without a stop, because an aborted
  // socket also makes Connect fail.
  const auto failed = [&] {
    const QString text = Q(job.host) + "\n" + ResText(655);
    Post(generation, [this, text] { m_Ui.MsgBox(this, text); });
  };
  try {
    if (IsPop3(job.serverType)) {
      Post(generation, [this] { m_ui->c1047->setText(ResText(749)); });
      if (!connection->Connect(job.host, job.user, job.password, job.port, 1)) {
        if (!m_bStop) failed();
      } else {
        int count = 0;
        long long size = 0;
        // POP3 reports count and total size up front, so the totals line appears before any row.
        if (connection->IsPOP3Connected() && connection->Statistics(count, size)) {
          const QString totals = Totals(count, static_cast<double>(size));
          Post(generation, [this, totals, count] {
            m_ui->c1047->setText(totals);
            if (count == 0) AddInfoRow();
          });
          // The loop ends on a stop, a lost connection, or the first message whose header or size
          // cannot be read; rows already posted stay.
          for (int n = 1; n <= count && !m_bStop && connection->IsPOP3Connected(); ++n) {
            CFetchedMail header;
            unsigned int bytes = 0;
            if (!connection->GetMessageHeader(n, header) || !connection->GetMessageSize(n, bytes))
              break;
            const QStringList row = Row(n, header, bytes);
            Post(generation, [this, row] { AddRow(row); });
          }
        }
      }
    } else if (IsImap(job.serverType)) {
      Post(generation, [this] { m_ui->c1047->setText(ResText(749)); });
      if (!connection->Connect(job.host, job.user, job.password, job.port, 2)) {
        if (!m_bStop) failed();
      } else {
        int count = 0;
        double total = 0;
        if (connection->IsIMAPConnected() && connection->StatisticsIMAP(count)) {
          Post(generation, [this] { m_ui->c1047->setText(ResText(751)); });
          for (int n = 1; n <= count && !m_bStop && connection->IsIMAPConnected(); ++n) {
            CFetchedMail header;
            int bytes = 0;
            // The size is read first because the header fetch is given that size.
            if (!connection->GetMessageSizeIMAP(n, bytes) ||
                !connection->GetMessageHeaderIMAP(n, header, bytes))
              break;
            total += bytes;
            const QStringList row = Row(n, header, bytes);
            Post(generation, [this, row] { AddRow(row); });
          }
          const QString totals = Totals(count, total);
          Post(generation, [this, totals] { m_ui->c1047->setText(totals); });
        }
      }
    }
  } catch (...) {
    m_Context.WriteOldLogEntry(
        LOG_RECEIVE, "Pop3 Admin exception. Check the number of emails on the mail server.");
  }
  finish();
}

// Runs on the main thread, either posted by the worker or called from StopListing. Whichever runs
// first joins the thread and emits listingEnded; the other finds it not joinable.
void CDlgPop3Admin::JoinWorker() {
  if (m_worker.joinable()) {
    m_worker.join();
    m_posted.Stop();
    emit listingEnded();
  }
}

// Both the current and the previous connection are disconnected for each protocol they still have
// open. m_pConnection itself is not reset here, but the previous connection and both registered
// passwords are released.
void CDlgPop3Admin::EndLogin() {
  for (const auto& connection : {m_pConnection, m_pPrevious}) {
    if (!connection) continue;
    if (connection->IsPOP3Connected()) connection->DisConnect(1);
    if (connection->IsIMAPConnected()) connection->DisConnect(2);
  }
  m_pPrevious.reset();
  m_pPreviousPasswordInUse.reset();
  m_pPasswordInUse.reset();
}

bool CDlgPop3Admin::StopListing(bool clear) {
  ++m_nGeneration;  // what the stopped worker still posts is dropped
  if (m_worker.joinable()) {
    // Read by the worker between steps and by its message loops.
    m_bStop = true;
    // A worker blocked in a read gets an error at once and runs to its end.
    // Repeated: a connection that opens its socket after an abort starts
    // afresh.
    // Only the first poll says goodbye; later ones stop the socket silently,
    // so the receive log gets no line per poll.
    for (bool first = true; !m_bWorkerDone; first = false) {
      for (const auto& connection : {m_pConnection, m_pPrevious}) {
        if (!connection) continue;
        if (first)
          connection->disConnect();
        else
          connection->Abort();
      }
      // The abort is repeated every 20 ms until the worker sets m_bWorkerDone.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    JoinWorker();
    // The worker's own re-enable post was dropped by the generation raised above, so the buttons
    // are re-enabled here.
    EnableButtons(true);
  }
  // Ends the login gracefully, so deletions take effect.
  EndLogin();
  if (clear) ClearList();
  return true;
}

// Saves each selected message as a file in the listed account's folder, using the open login.
void CDlgPop3Admin::OnLoad() {
  if (IsListing() || !LoggedIn()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const std::tm now = platform::Clock::LocalNow();
  char stamp[32];
  // The stamp is day, month, four-digit year, hour and minute, so message 3 is saved as that stamp
  // followed by "-3.mail". All files of one Load share the stamp.
  std::strftime(stamp, sizeof stamp, "%d%m%Y%H%M", &now);
  QTreeWidget* list = m_ui->c869;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = list->topLevelItem(i);
    if (!item->isSelected()) continue;
    // The first column holds the server's message number, and the info row's "Info:" gives 0.
    const int n = std::atoi(item->text(0).toLatin1().constData());
    if (n < 1) continue;
    CFetchedMail mail;
    bool ok;
    if (IsPop3(m_nListedType)) {
      ok = m_pConnection->Retrieve(n, mail);
    } else {
      // The size column is in KB with decimals. "2.50 KB" parses as 2, so 2048 bytes are expected.
      const int expected = std::atoi(item->text(3).toLatin1().constData()) * 1024;
      ok = m_pConnection->RetrieveIMAP(n, mail, expected);
    }
    // A failed retrieve, or a mail with no text, is skipped without a message.
    if (!ok || !mail.HasText()) continue;
    const std::string path = m_sListedFolder + Format("%s-%i.mail", stamp, n);
    // A non-zero result means the write failed, and one error box is shown for each such file.
    if (platform::AtomicWriteFile(path, mail.GetText()) != 0)
      m_Ui.MessageBox(this, ResText(656), UiServices::Buttons::Ok, UiServices::Icon::Error);
  }
  QApplication::restoreOverrideCursor();
}

void CDlgPop3Admin::OnDelete() {
  // Only the list of the account shown: its login, its numbers.
  if (IsListing() || !LoggedIn() || m_sListedAccount.empty() ||
      !EqualsNoCase(m_sListedAccount, m_sShownAccount) ||
      !m_Config.FindAccountByName(m_sListedAccount))
    return;
  QTreeWidget* list = m_ui->c869;
  // Each pass takes the first selected row, deletes its message number on the server and removes
  // the row. The loop ends when no selection remains.
  while (!list->selectedItems().isEmpty()) {
    QTreeWidgetItem* item = nullptr;
    for (int i = 0; i < list->topLevelItemCount() && !item; ++i)
      if (list->topLevelItem(i)->isSelected()) item = list->topLevelItem(i);
    const int n = std::atoi(item->text(0).toLatin1().constData());
    if (n >= 1) {
      if (IsPop3(m_nListedType))
        m_pConnection->Delete(n);
      else
        m_pConnection->DeleteIMAP(n);
    }
    // Deleting a QTreeWidgetItem removes it from the tree and from the selection.
    delete item;
  }
  if (list->topLevelItemCount() == 0) AddInfoRow();
}
