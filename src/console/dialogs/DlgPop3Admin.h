#pragma once
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "console/framework/ConsoleContext.h"
#include "console/framework/ExtResizableDialog.h"
#include "console/framework/PostedCalls.h"

namespace Ui {
class CDlgPop3Admin;
}
namespace bvEmailFramework {
class CPop3Connection;
}
class CMasterConfig;
class KnownSecretsInUse;
class UiServices;

// The mailbox browser (dialog 259) of the accounts page: lists the messages
// of one account on its POP3 or IMAP server, saves chosen ones as mail files
// into the account's folder, and deletes chosen ones on the server.
//
// The listing runs on a worker thread that owns its connection through a
// shared pointer. A stop aborts that connection's socket, so a blocked read
// fails at once, and joins the worker; no thread is ever terminated. The
// worker reaches the controls only through calls it queues for the main
// thread, each tagged with the generation of its listing: calls of a listing
// that was stopped are dropped. Load and Delete run on the main thread over the
// login the finished listing left open, and only for the account whose list
// is shown. The password of a login is a known secret until the login ends:
// it may not be applied yet.
class CDlgPop3Admin : public CExtResizableDialog {
  Q_OBJECT

 public:
  CDlgPop3Admin(CMasterConfig& config, UiServices& ui, QWidget* parent = nullptr);
  ~CDlgPop3Admin() override;

  // The accounts page's tree selection changed: `bParent` when its root
  // item (no account) is selected, else the account `sAcc`; `bSelected`
  // whether the browser's tab is shown. A running listing stops first.
  void OnSelchangeCmbAccountSelect(bool bParent, const QString& sAcc, bool bSelected);
  // The accounts page is left: the listing stops, its rows stay.
  bool OnKillActive();

  void StartListing();
  // Stops the worker and ends the login; `clear` empties the list too.
  bool StopListing(bool clear);
  void OnLoad();
  void OnDelete();

  bool IsListing() const { return m_worker.joinable(); }

 signals:
  // A listing has ended (by itself or stopped) and its worker is joined.
  void listingEnded();

 protected:
  void OnInitDialog() override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct Job {
    std::string account;
    std::string host;
    std::string user;
    std::string password;
    int serverType = 0;
    int port = 0;
  };

  void ListThread(Job job, std::shared_ptr<bvEmailFramework::CPop3Connection> connection,
                  std::shared_ptr<bvEmailFramework::CPop3Connection> previous, int generation);
  // Runs `call` on the main thread unless the listing `generation` was
  // stopped by then. The calls pass through a queue under a mutex, so the
  // worker and the main thread share nothing else.
  void Post(int generation, std::function<void()> call);
  void JoinWorker();
  void ClearList();
  void EnableButtons(bool enable);
  void AddInfoRow();
  void AddRow(const QStringList& columns);
  // Ends the login the last listing left open.
  void EndLogin();
  bool LoggedIn() const;

  std::unique_ptr<Ui::CDlgPop3Admin> m_ui;
  CMasterConfig& m_Config;
  UiServices& m_Ui;
  CConsoleContext m_Context;

  std::string m_sShownAccount;  // the account chosen on the accounts page
  bool m_bParent = false;
  // The account and server type of the list shown, and where Load saves.
  std::string m_sListedAccount;
  int m_nListedType = 0;
  std::string m_sListedFolder;

  std::shared_ptr<bvEmailFramework::CPop3Connection> m_pConnection;
  std::shared_ptr<bvEmailFramework::CPop3Connection> m_pPrevious;
  std::unique_ptr<KnownSecretsInUse> m_pPasswordInUse, m_pPreviousPasswordInUse;
  std::thread m_worker;
  CPostedCalls m_posted{this, [this] { return m_nGeneration; }};
  std::atomic<bool> m_bStop{false};
  std::atomic<bool> m_bWorkerDone{true};
  int m_nGeneration = 0;  // main thread only; each worker gets its own copy
  int m_nPopTimeoutMs;
};
