#pragma once
#include <memory>
#include <string>

#include "console/framework/ConsoleContext.h"
#include "console/framework/ExtResizablePropertyPage.h"

namespace Ui {
class CSetupdlgTest;
}
class CMasterConfig;
class UiServices;

// "Admin Tools::Connection test" (dialog 72, caption string 780): Start logs
// in to every account's POP3 or IMAP server and connects to every SMTP
// server, and writes the dialogue into the list. It runs on the main thread;
// the page shows it is busy (wait cursor, Start disabled) until it ends.
class CSetupdlgTest : public CExtResizablePropertyPage {
  Q_OBJECT

 public:
  CSetupdlgTest(CMasterConfig& config, UiServices& ui);
  ~CSetupdlgTest() override;

  void OnStart();

 private:
  void Append(const std::string& line);
  void AppendText(const QString& line);
  void TestAccount(int serverType, const std::string& host, const std::string& user,
                   const std::string& password, int port);
  void TestSmtpServers();

  std::unique_ptr<Ui::CSetupdlgTest> m_ui;
  CMasterConfig& m_Config;
  UiServices& m_Ui;
  CConsoleContext m_Context;
};
