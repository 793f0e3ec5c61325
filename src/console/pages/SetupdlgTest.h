#pragma once
#include <memory>
#include <string>

#include "console/framework/ConsoleContext.h"
#include "console/framework/ExtResizablePropertyPage.h"

namespace Ui {
class CSetupdlgTest;
}
class CMasterConfig;
class CSMTPConfig;
class UiServices;
namespace bvEmailFramework {
class CSMTPConnection;
}

// "Admin Tools::Connection test" (dialog 72, caption string 780): Start logs
// in to every account's POP3 or IMAP server and connects to every SMTP
// server, and writes the dialogue into the transcript, one line per entry.
// It runs on the main thread one account or server at a time, going back to
// the event loop between them, so the console stays usable and shows each
// result as it comes; the page shows it is busy (wait cursor, Start
// disabled) until the test has ended.
class CSetupdlgTest : public CExtResizablePropertyPage {
  Q_OBJECT

 public:
  CSetupdlgTest(CMasterConfig& config, UiServices& ui);
  ~CSetupdlgTest() override;

  // Starts the test; it goes on from the event loop.
  void OnStart();
  bool IsRunning() const { return m_Step != Step::Idle; }

 private:
  enum class Step { Idle, Accounts, SmtpServers };

  // Tests the next account or server, or ends the test.
  void RunStep();
  void Finish();
  void Append(const std::string& line);
  void AppendText(const QString& line);
  void TestAccount(int serverType, const std::string& host, const std::string& user,
                   const std::string& password, int port);
  void TestSmtpServer(const CSMTPConfig& server);

  std::unique_ptr<Ui::CSetupdlgTest> m_ui;
  CMasterConfig& m_Config;
  UiServices& m_Ui;
  CConsoleContext m_Context;
  Step m_Step = Step::Idle;
  size_t m_nNext = 0;  // the account or server tested next
  // One connection serves all SMTP servers in turn.
  std::unique_ptr<bvEmailFramework::CSMTPConnection> m_pSmtp;
};
