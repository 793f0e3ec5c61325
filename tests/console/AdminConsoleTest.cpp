/*
 * Tests how the admin console starts and ends, using a ScriptedUi that answers dialogs, message
 * boxes and folder prompts from queued scripts and records each prompt in order. The fixture gives
 * each test a console app with one account named "box". OK must write the registry value, the main
 * file and the RSS file. Every other way out must show the not-saved message and leave disk and
 * registry as they were. Without configuration, the import offer and then the first-run wizard
 * come before the console, and a wizard opened before the console is shown is centred on the
 * screen.
 */
#include "console/AdminConsole.h"

#include <gtest/gtest.h>

#include <QScreen>
#include <QTest>
#include <optional>

#include "config/ConfigApp.h"
#include "console/ConsoleStart.h"
#include "console/framework/ConsoleStrings.h"
#include "console/framework/TreePropSheet.h"
#include "console/framework/UiText.h"
#include "console/support/ConsoleTestUtil.h"
#include "console/support/ScriptedUi.h"
#include "platform/FileOps.h"
#include "platform/RegistryStore.h"

namespace {

using consoletest::Res;
using consoletest::ScriptedUi;
using TreePropSheet::CTreePropSheet;
using Kind = ScriptedUi::Kind;

// A script that ends the console's sheet with `end` (PressOk, PressCancel...).
std::function<int(QDialog&)> EndSheet(void (CTreePropSheet::*end)()) {
  // The member pointer is captured by value, so the script stays valid after EndSheet returns. The
  // sheet's result() after the button is returned as the script's outcome, so the console carries
  // on as if the dialog had ended that way.
  return [end](QDialog& dialog) {
    // The cast holds only because tests queue this script where the console's sheet is the dialog
    // shown.
    auto& sheet = static_cast<CTreePropSheet&>(dialog);
    (sheet.*end)();
    return sheet.result();
  };
}

class AdminConsoleTest : public ::testing::Test {
 protected:
  // Every test starts with one account, which the OK test later reads back as m_nAccounts == 1.
  void SetUp() override { console_.app.m_Config.AddAccount("box"); }

  std::optional<std::string> RegistryDataFolder() const {
    // An empty optional means that the value or the key is absent.
    return platform::RegistryStore().GetString(CTrovanixApp::kRegistryKey, "0099BP");
  }

  consoletest::ConsoleApp console_;
  ScriptedUi ui_;
};

TEST_F(AdminConsoleTest, OkWritesTheRegistryValueAndBothFiles) {
  console_.app.m_Config.m_CmdLineEnd = "/opt/end.sh";
  ui_.dialogScripts.push_back(EndSheet(&CTreePropSheet::PressOk));
  RunAdminConsole(console_.app, ui_);

  // OK stores the fixture's data folder under the app key.
  EXPECT_EQ(RegistryDataFolder(), console_.DataFolder());
  // A fresh CConfigApp loading the same folder proves the settings reached disk, not only memory.
  CConfigApp reader;
  reader.m_strDataFolder = console_.DataFolder();
  ASSERT_TRUE(reader.m_Config.LoadConfig());
  EXPECT_EQ(reader.m_Config.m_CmdLineEnd, "/opt/end.sh");
  ASSERT_EQ(reader.m_Config.m_nAccounts, 1);
  EXPECT_TRUE(platform::PathExists(console_.RssFile()));
  EXPECT_EQ(ui_.CountOf(Kind::MessageBox), 0);
}

TEST_F(AdminConsoleTest, OkWithoutTheRegistryKeyStillSavesAndSaysNothing) {
  // With the key deleted first, OK must neither recreate it nor raise a message box.
  platform::RegistryStore().DeleteKey(CTrovanixApp::kRegistryKey);
  ui_.dialogScripts.push_back(EndSheet(&CTreePropSheet::PressOk));
  RunAdminConsole(console_.app, ui_);

  EXPECT_FALSE(platform::RegistryStore().KeyExists(CTrovanixApp::kRegistryKey));
  EXPECT_TRUE(platform::PathExists(console_.MainFile()));
  EXPECT_TRUE(platform::PathExists(console_.RssFile()));
  EXPECT_EQ(ui_.CountOf(Kind::MessageBox), 0);
}

TEST_F(AdminConsoleTest, EveryOtherEndShowsTheMessageAndWritesNothing) {
  // Saving first gives a main file whose contents are the baseline that no non-OK end may change.
  ASSERT_TRUE(console_.app.m_Config.SaveConfig());
  const std::string before = testenv::ReadFile(console_.MainFile());
  const std::function<void(CTreePropSheet&)> ends[] = {
      [](CTreePropSheet& sheet) { sheet.PressCancel(); },
      [](CTreePropSheet& sheet) { QTest::keyClick(&sheet, Qt::Key_Escape); },
      [](CTreePropSheet& sheet) { sheet.close(); },
  };
  for (const auto& end : ends) {
    ScriptedUi ui;
    // This in-memory change must not reach the file, which the comparison with `before` detects.
    console_.app.m_Config.m_CmdLineEnd = "/opt/changed.sh";
    // `end` is captured by reference; the script runs inside RunAdminConsole while the loop
    // variable is still alive.
    ui.dialogScripts.push_back([&end](QDialog& dialog) {
      auto& sheet = static_cast<CTreePropSheet&>(dialog);
      end(sheet);
      return sheet.result();
    });
    RunAdminConsole(console_.app, ui);
    EXPECT_EQ(ui.TextsOf(Kind::MessageBox),
              QStringList{QStringLiteral("Your settings changes were not saved.")});
    EXPECT_EQ(testenv::ReadFile(console_.MainFile()), before);
    EXPECT_FALSE(platform::PathExists(console_.RssFile()));
    EXPECT_FALSE(RegistryDataFolder().has_value());
  }
}

TEST_F(AdminConsoleTest, WithoutConfigurationTheFirstRunWizardComesFirst) {
  console_.app.m_bNoConfig = 1;
  RunAdminConsole(console_.app, ui_);  // nothing scripted: both are cancelled
  // The setup wizard is cancelled first, then the console sheet, in that order.
  ASSERT_EQ(ui_.CountOf(Kind::Dialog), 2);
  EXPECT_EQ(ui_.TextsOf(Kind::Dialog),
            (QStringList{QStringLiteral("CPropSheetSetupWizard"),
                         QStringLiteral("TreePropSheet::CTreePropSheet")}));
  // Cancelling the wizard leaves no SMTP server configured.
  EXPECT_TRUE(console_.app.m_Config.m_SMTPServers.empty());
}

TEST_F(AdminConsoleTest, StartWithoutAnyConfigurationOffersTheImport) {
  const std::string old = console_.root / "old";
  const std::string empty = console_.root / "empty";
  const std::string broken = console_.root / "broken";
  for (const std::string& folder : {old, empty, broken}) platform::MakeDirs(folder);
  // This file holds one SMTP host and sets the TO header inactive and X-RCPT-TO active, which the
  // checks at the end of each case read back.
  testenv::WriteFile(old + "/tolvecfg.xml",
                     "<trovx><preparsed TO=\"false\" xrcptto=\"true\"/>"
                     "<smtphost>mail.example.org:2525</smtphost>"
                     "<pmaddress>postmaster@example.org</pmaddress></trovx>");
  // A truncated document makes the parse fail on its first line, so the reason shown contains
  // "Line : 1".
  testenv::WriteFile(broken + "/tolvecfg.xml", "<trovx><smtphost>");
  struct Case {
    const char* name;
    bool yes;
    std::string folder;  // empty: none chosen
    bool imported;
    const char* reason;  // a failed import: part of the reason shown
  };
  const Case cases[] = {
      {"yes and a folder", true, old, true, nullptr},
      {"yes without folder", true, "", false, nullptr},
      {"no", false, "", false, nullptr},
      // D30: shown with its reason; the start goes on without configuration.
      {"a folder without the file", true, empty, false, "cannot find the file"},
      {"a file that is no XML document", true, broken, false, "Line : 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    consoletest::ConsoleApp console;
    console.app.m_bNoConfig = 1;
    console.app.m_bNoConfigAtAll = 1;
    console.app.m_Config.InitDefaultPreparsed();  // as start-up leaves it
    ScriptedUi ui;
    // A folder answer is queued only when a folder is chosen, so "yes without folder" leaves the
    // folder prompt unanswered.
    ui.messageAnswers.push_back(c.yes ? UiServices::Answer::Yes : UiServices::Answer::No);
    if (!c.folder.empty()) ui.pathAnswers.push_back(QString::fromStdString(c.folder));
    EXPECT_EQ(StartAdminConsole(console.app, ui), 0);

    std::vector<Kind> kinds;
    for (const auto& asked : ui.asked) kinds.push_back(asked.kind);
    // Traced for "a folder without the file": MessageBox, Folder, MessageBox (failure), Dialog
    // (wizard), Dialog (console), MessageBox, six entries; for "yes and a folder" it is
    // MessageBox, Folder, Dialog, MessageBox.
    std::vector<Kind> expected = {Kind::MessageBox};
    if (c.yes) expected.push_back(Kind::Folder);
    if (c.reason) expected.push_back(Kind::MessageBox);  // the failure
    if (!c.imported) expected.push_back(Kind::Dialog);   // the first-run wizard
    expected.push_back(Kind::Dialog);                    // the console
    expected.push_back(Kind::MessageBox);                // cancelled: not saved
    EXPECT_EQ(kinds, expected);
    EXPECT_EQ(ui.asked[0].text, Res(53));
    if (c.yes) {
      EXPECT_EQ(ui.asked[1].title, Res(55));
    }
    // The text is checked only when the sequence matched, so asked[2] is not read from a shorter
    // list.
    if (c.reason && kinds == expected) {
      const QString shown = ui.asked[2].text;
      const QString file = QString::fromStdString(c.folder + "/tolvecfg.xml");
      // section("%s", 0, 0) keeps the format's text before its first %s, so the message must begin
      // with that prefix directly followed by the file's path.
      EXPECT_TRUE(shown.startsWith(Res(IDS_IMPORT_FAILED).section("%s", 0, 0) + file))
          << shown.toStdString();
      EXPECT_TRUE(shown.contains(QString::fromUtf8(c.reason))) << shown.toStdString();
    }
    // Only a successful import clears m_bNoConfig.
    EXPECT_EQ(console.app.m_bNoConfig, c.imported ? 0 : 1);
    EXPECT_EQ(console.app.m_Config.m_SMTPServers.size(), c.imported ? 1u : 0u);
    // The recipient headers: the file's, then the built-in ones, each once.
    EXPECT_EQ(console.app.m_Config.m_Preparsed.size(), 12u);
    EXPECT_EQ(console.app.m_Config.IsPreparsedHeaderActive("TO"), !c.imported);
    EXPECT_EQ(console.app.m_Config.IsPreparsedHeaderActive("X-RCPT-TO"), c.imported);
  }
}

TEST_F(AdminConsoleTest, AMainFileMovedAsideIsReported) {
  // These fields reproduce a failed load whose main file was renamed to a backup.
  console_.app.m_Config.m_bConfigLoaded = 0;
  console_.app.m_Config.m_LoadError = "not well-formed";
  console_.app.m_strConfigBackupPath = console_.DataFolder() + "QuorvexTrovanix_backup_x.xml";
  StartAdminConsole(console_.app, ui_);
  ASSERT_GE(ui_.asked.size(), 1u);
  // The first prompt joins the load error, the main file's path and the backup path.
  EXPECT_EQ(ui_.asked[0].text,
            QString::fromStdString("not well-formed\nconfig file '" + console_.MainFile() +
                                   "' renamed to '" + console_.app.m_strConfigBackupPath + "'"));
}

// A wizard that opens while the console starts is not placed by the
// geometry of a window not shown yet: it is centred on the screen.
TEST_F(AdminConsoleTest, WizardOpenedBeforeTheConsoleIsShownIsCentredOnTheScreen) {
  // Without configuration, the setup wizard opens while the console is built.
  console_.app.m_bNoConfig = 1;
  const struct {
    const char* wizard;
    int startPage;  // dialog number of the page the console starts at
  } rows[] = {{"CPropSheetSetupWizard", 0}, {"CPropSheetAccountWizard", 769}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.wizard);
    ScriptedUi ui;
    std::optional<QPoint> offCentre;
    // Every dialog is rejected, but only the wizard named in the row has its offset from the
    // screen centre recorded.
    auto script = [&](QDialog& wizard) {
      if (QLatin1String(wizard.metaObject()->className()) == QLatin1String(row.wizard))
        offCentre = wizard.geometry().center() - wizard.screen()->availableGeometry().center();
      wizard.reject();
      return wizard.result();
    };
    // The SMTP wizard, and the account wizard of the first page shown.
    ui.dialogScripts = {script};
    // Starting at page 769 opens the account wizard as well, so a second script is queued.
    if (row.startPage) ui.dialogScripts.push_back(script);
    auto sheet = BuildAdminConsole(console_.app, ui);
    // The active page is set before Create, so that page's wizard opens while the sheet is created
    // and not yet shown.
    if (row.startPage) sheet->SetActivePageById(row.startPage);
    sheet->Create();
    ASSERT_TRUE(offCentre);
    // Within the window frame, which is unknown before the window is shown.
    EXPECT_LE(offCentre->manhattanLength(), 8) << offCentre->x() << "," << offCentre->y();
  }
}

}  // namespace
