/*
 * Drives the setup wizard through the scripted UI. Each test pushes a script that the UI runs on
 * the dialog when RunSetupWizard shows it. The script clicks Back, Next, Finish or Cancel, types
 * into controls found by id, and returns the dialog's result, which the tests compare with
 * RunSetupWizard's return. The tests check the button state on each page and that Finish appends
 * one default server built from the entered host, port and lower-cased address. They also check
 * that Cancel leaves the server list as it was, and which hosts, ports and addresses Next and
 * Finish refuse.
 */
#include "console/wizards/PropSheetSetupWizard.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "config/MasterConfig.h"
#include "console/support/ConsoleTestUtil.h"
#include "console/support/ScriptedUi.h"

namespace {

using consoletest::Control;
using consoletest::Res;
using Sheet = CExtResizablePropertySheet;

void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

using consoletest::Retype;

// Host and port are kept as typed text so that empty or out-of-range values can be entered. finish
// chooses between Finish and Cancel on the last page.
struct Entry {
  const char* host;
  const char* port;
  const char* typedAddress;  // after "postmaster@"
  bool finish;
};

class SetupWizardTest : public ::testing::Test {
 protected:
  // Works the wizard as a user would: Next, host and port, Next, the
  // address, then Finish or Cancel. Checks the buttons on the way.
  bool Run(const Entry& entry) {
    // Capturing entry by reference is sound because the script runs inside RunSetupWizard, before
    // Run returns.
    ui_.dialogScripts.push_back([&entry](QDialog& dialog) {
      auto& wizard = static_cast<Sheet&>(dialog);
      EXPECT_EQ(wizard.windowTitle(), Res(562));
      // On the first page Back is off, Next is on and Finish is hidden.
      EXPECT_FALSE(wizard.BackButton()->isEnabled());
      EXPECT_TRUE(wizard.NextButton()->isEnabled());
      EXPECT_FALSE(wizard.FinishButton()->isVisible());
      Click(wizard.NextButton());

      EXPECT_TRUE(wizard.BackButton()->isEnabled());
      EXPECT_TRUE(wizard.NextButton()->isEnabled());  // host and port are checked on Next
      auto* port = Control<QLineEdit>(&wizard, 1151);
      // The port field starts at 25. Retype replaces that text instead of appending to it.
      EXPECT_EQ(port->text(), QStringLiteral("25"));
      QTest::keyClicks(Control<QLineEdit>(&wizard, 844), QString::fromUtf8(entry.host));
      Retype(port, QString::fromUtf8(entry.port));
      Click(wizard.NextButton());

      auto* address = Control<QLineEdit>(&wizard, 1121);
      // The address field starts as "postmaster@", so typed text is appended to it. On this last
      // page Finish replaces Next but stays disabled until the address is valid.
      EXPECT_EQ(address->text(), QStringLiteral("postmaster@"));
      EXPECT_TRUE(wizard.FinishButton()->isVisible());
      EXPECT_FALSE(wizard.FinishButton()->isEnabled());
      EXPECT_FALSE(wizard.NextButton()->isVisible());
      QTest::keyClicks(address, QString::fromUtf8(entry.typedAddress));
      Click(entry.finish ? wizard.FinishButton() : wizard.CancelButton());
      return wizard.result();
    });
    return RunSetupWizard(console_.app.m_Config, console_.app.m_Util, ui_, nullptr);
  }

  consoletest::ConsoleApp console_;
  consoletest::ScriptedUi ui_;
};

TEST_F(SetupWizardTest, FinishAddsOneDefaultServerWithTheEnteredValues) {
  struct Row {
    Entry entry;
    int port;
  };
  // The ports cover the default 25, the top of the range 65535 and another value. The first
  // address has upper-case letters to show that they are lowered.
  const Row rows[] = {
      {{"H", "25", "Example.ORG", true}, 25},
      {{"H", "65535", "example.org", true}, 65535},
      {{"mail.local", "2525", "lan.example", true}, 2525},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.entry.port);
    // Clearing the list first lets a size of 1 prove that exactly one server was added.
    console_.app.m_Config.m_SMTPServers.clear();
    EXPECT_TRUE(Run(row.entry));
    ASSERT_EQ(console_.app.m_Config.m_SMTPServers.size(), 1u);
    const CSMTPConfig& server = console_.app.m_Config.m_SMTPServers[0];
    // The host also becomes the server's name, which is why an empty host is refused further down.
    EXPECT_EQ(server.m_Name, row.entry.host);
    EXPECT_EQ(server.m_Host, row.entry.host);
    EXPECT_EQ(server.m_Port, row.port);
    // Upper-case letters are entered in lower case.
    EXPECT_EQ(server.m_Postmaster,
              "postmaster@" + QString::fromUtf8(row.entry.typedAddress).toLower().toStdString());
    EXPECT_EQ(server.m_DefaultServer, 1);
    EXPECT_EQ(server.m_UseAuthentication, 0);
    EXPECT_EQ(server.m_AuthMethod, 0);
    EXPECT_EQ(server.m_User, "");
    EXPECT_EQ(server.m_Pass, "");
    EXPECT_EQ(server.m_UseSSL, 0);
  }
}

TEST_F(SetupWizardTest, CancelAddsNothing) {
  // An existing server that must survive the cancel unchanged.
  console_.app.m_Config.m_SMTPServers.emplace_back("old", "old.example", 25, "pm@old.example", 0, 0,
                                                   "", "", 0, 1);
  EXPECT_FALSE(Run({"H", "25", "example.org", false}));
  ASSERT_EQ(console_.app.m_Config.m_SMTPServers.size(), 1u);
  EXPECT_EQ(console_.app.m_Config.m_SMTPServers[0].m_Name, "old");

  // Cancelled before the last page too.
  ui_.dialogScripts.push_back([](QDialog& dialog) {
    auto& wizard = static_cast<Sheet&>(dialog);
    Click(wizard.NextButton());
    Click(wizard.CancelButton());
    return wizard.result();
  });
  EXPECT_FALSE(RunSetupWizard(console_.app.m_Config, console_.app.m_Util, ui_, nullptr));
  EXPECT_EQ(console_.app.m_Config.m_SMTPServers.size(), 1u);
}

// Next refuses an empty host, which would make a server without a name,
// and a port that is not 1-65535 (D42), each with its message.
TEST_F(SetupWizardTest, NextRefusesAnEmptyHostAndAPortOutsideTheRange) {
  // An empty host gives message 668. An empty port, 0, 70000 and 65536 each give 2342, and 65536
  // is one past the top of the range.
  const struct {
    const char* host;
    const char* port;
    unsigned message;
  } rows[] = {{"", "25", 668},
              {"H", "", 2342},
              {"H", "0", 2342},
              {"H", "70000", 2342},
              {"H", "65536", 2342}};
  ui_.dialogScripts.push_back([&rows](QDialog& dialog) {
    auto& wizard = static_cast<Sheet&>(dialog);
    Click(wizard.NextButton());
    for (const auto& row : rows) {
      SCOPED_TRACE(row.port);
      Retype(Control<QLineEdit>(&wizard, 844), QString::fromUtf8(row.host));
      Retype(Control<QLineEdit>(&wizard, 1151), QString::fromUtf8(row.port));
      Click(wizard.NextButton());
      // After each refusal the wizard is still on the page with dialog id 238.
      EXPECT_EQ(wizard.GetActivePage()->GetDialogId(), 238);
    }
    Click(wizard.CancelButton());
    return wizard.result();
  });
  EXPECT_FALSE(RunSetupWizard(console_.app.m_Config, console_.app.m_Util, ui_, nullptr));
  QStringList messages;
  for (const auto& row : rows) messages << Res(row.message);
  // Each refused Next shows exactly one box, in row order, and nothing is saved.
  EXPECT_EQ(ui_.TextsOf(consoletest::ScriptedUi::Kind::MessageBox), messages);
  EXPECT_TRUE(console_.app.m_Config.m_SMTPServers.empty());
}

TEST_F(SetupWizardTest, FinishIsAvailableOnlyForAValidAddressAndBackRestoresNext) {
  // Works the address rule row by row. The bare prefix, an empty field and text without '@' keep
  // Finish disabled, while an address of the form local@domain enables it.
  ui_.dialogScripts.push_back([](QDialog& dialog) {
    auto& wizard = static_cast<Sheet&>(dialog);
    Click(wizard.NextButton());
    QTest::keyClicks(Control<QLineEdit>(&wizard, 844), QStringLiteral("H"));
    Click(wizard.NextButton());
    auto* address = Control<QLineEdit>(&wizard, 1121);
    const struct {
      const char* text;
      bool finish;
    } rows[] = {{"postmaster@", false},
                {"", false},
                {"postmaster@example.org", true},
                {"no address", false},
                {"a@b.example", true}};
    for (const auto& row : rows) {
      SCOPED_TRACE(row.text);
      Retype(address, QString::fromUtf8(row.text));
      EXPECT_TRUE(wizard.FinishButton()->isVisible());
      EXPECT_EQ(wizard.FinishButton()->isEnabled(), row.finish);
    }
    // Back restores Next and hides Finish. Coming forward again keeps the typed address, and
    // Finish is still enabled for it.
    Click(wizard.BackButton());
    EXPECT_TRUE(wizard.NextButton()->isVisible());
    EXPECT_TRUE(wizard.NextButton()->isEnabled());
    EXPECT_FALSE(wizard.FinishButton()->isVisible());
    Click(wizard.NextButton());
    EXPECT_EQ(address->text(), QStringLiteral("a@b.example"));
    EXPECT_TRUE(wizard.FinishButton()->isEnabled());
    Click(wizard.CancelButton());
    return wizard.result();
  });
  // The return value is ignored because every check happens inside the script.
  RunSetupWizard(console_.app.m_Config, console_.app.m_Util, ui_, nullptr);
}

}  // namespace
