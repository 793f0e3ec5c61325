#pragma once
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/SMTPConfig.h"
#include "console/framework/ConsoleContext.h"
#include "console/framework/ExtResizablePropertyPage.h"
#include "console/framework/PostedCalls.h"

namespace Ui {
class CSetupdlgTest;
}
class CMasterConfig;
class KnownSecretsInUse;
class UiServices;
namespace bvEmailFramework {
class CPop3Connection;
class CSMTPConnection;
}  // namespace bvEmailFramework

// "Admin Tools::Connection test" (dialog 72, caption string 780): Start logs
// in to every account's POP3 or IMAP server and connects to every SMTP
// server, and writes the dialogue into the transcript, one line per entry.
//
// The test runs on a worker thread over a copy of the accounts and servers
// taken at Start, so the console answers meanwhile and an account deleted
// on its page changes nothing of the run. The worker reaches the transcript
// only through posted calls, each tagged with the run it belongs to. The
// page shows it is busy (wait cursor, Start disabled) until the run ends.
// A run ends with the page or the console: Cancel, OK, the close box and
// the page's destruction stop it at once by stopping the connection it is
// blocked in (D21), and nothing further is connected.
// The passwords of the run are known secrets until its last line is shown:
// they may have been typed and not yet applied, or replaced meanwhile.
class CSetupdlgTest : public CExtResizablePropertyPage {
  Q_OBJECT

 public:
  CSetupdlgTest(CMasterConfig& config, UiServices& ui);
  ~CSetupdlgTest() override;

  bool OnInitDialog() override;

  // Starts the test; the worker goes on with it.
  void OnStart();
  // Ends a run now; what it has not tested yet is not tested.
  void Stop();
  bool IsRunning() const { return m_worker.joinable(); }

 private:
  struct Account {
    int serverType = 0;
    std::string host;
    std::string user;
    std::string password;
    int port = 0;
  };
  struct Job {
    std::vector<Account> accounts;
    std::vector<CSMTPConfig> servers;
    int smtpTimeoutMs = 0;
  };

  // The worker: the whole test, in the order of the transcript.
  void RunTest(const Job& job, int run);
  void TestAccount(const Account& account, int run);
  void TestSmtpServer(bvEmailFramework::CSMTPConnection& connection, const CSMTPConfig& server,
                      int run);
  // Appends lines to the transcript, unless the run `run` was stopped.
  void Post(int run, QStringList lines);
  // Runs `call` on the main thread unless the run `run` was stopped.
  void PostCall(int run, std::function<void()> call);
  void AppendLines(const QStringList& lines);
  // The connection the worker is using, for a stop; null when none.
  void SetCurrent(std::shared_ptr<bvEmailFramework::CPop3Connection> pop3,
                  std::shared_ptr<bvEmailFramework::CSMTPConnection> smtp);
  // The first stop of a run closes the session; later ones only stop the
  // socket again.
  void StopCurrent(bool first);
  // The worker is joined; the page is idle again.
  void EndRun();

  std::unique_ptr<Ui::CSetupdlgTest> m_ui;
  CMasterConfig& m_Config;
  UiServices& m_Ui;
  // The logs of the connections; the SMTP one also feeds the transcript.
  // They outlive every connection the worker makes.
  CConsoleContext m_Pop3Context;
  CConsoleContext m_SmtpContext;

  std::thread m_worker;
  std::atomic<bool> m_bStop{false};
  std::mutex m_doneLock;  // over m_bWorkerDone
  std::condition_variable m_workerDone;
  bool m_bWorkerDone = true;
  int m_nRun = 0;  // main thread only; the worker gets its own copy
  CPostedCalls m_posted{this, [this] { return m_nRun; }};
  std::mutex m_currentLock;
  std::shared_ptr<bvEmailFramework::CPop3Connection> m_pCurrentPop3;
  std::shared_ptr<bvEmailFramework::CSMTPConnection> m_pCurrentSmtp;
  std::unique_ptr<KnownSecretsInUse> m_pPasswordsInUse;  // main thread only
};
