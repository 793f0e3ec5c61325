/*
 * Drives the Timeouts and Commands setup pages through a scripted UI, applies them through the
 * property sheet, and checks both the in-memory configuration and the main file read back from the
 * data folder. The Timeouts test retypes three edits per case in a fresh console and expects one
 * number in all three stored fields and shown in all three edits after Apply. The Commands fixture
 * saves a known start command and an RSS file before it builds the page. Later tests can then see
 * whether a folder change moved those files, logged the change and updated the registered folder.
 * The folder tests undo each change at the end of a loop pass, so every case starts from the
 * folder SetUp left.
 */
#include "console/pages/SetupdlgCommands.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "common/StrUtil.h"
#include "console/pages/SetupdlgTimeouts.h"
#include "console/support/ConsoleTestUtil.h"
#include "console/support/ScriptedUi.h"
#include "platform/FileOps.h"
#include "platform/RegistryStore.h"
#include "support/FilePermissions.h"

namespace {

using consoletest::Control;
using consoletest::SavedConfig;
using consoletest::ScriptedUi;
using consoletest::SheetWith;

using consoletest::Retype;

// What Apply stores is what the fields then show (D42).
TEST(Timeouts, EditsReachTheMainFileAndValuesBelowOneBecomeSixty) {
  // Each case pairs the text retyped into all three edits with the number expected afterwards; per
  // the table, "" and "0" give 60, "0120" gives 120 and "-3" gives 3.
  struct Case {
    const char* typed;
    int stored;
  };
  const Case cases[] = {{"", 60},
                        {"0", 60},
                        {"5", 5},
                        {"0120", 120},
                        {"-3", 3},
                        {"2147484", 2147484},
                        {"999999999", 999999999}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // A new console per case gives each case its own data folder, so a file saved by one case
    // cannot satisfy the next.
    consoletest::ConsoleApp console;
    // Seeding 10 lets the next check prove that the edit was filled from the configuration before
    // the retyping replaces it.
    console.app.m_Config.m_connecttimeout = 10;
    ScriptedUi ui;
    SheetWith<CSetupdlgTimeouts> shown(
        ui, std::make_unique<CSetupdlgTimeouts>(console.app.m_Config, ui));
    EXPECT_EQ(Control<QLineEdit>(shown.page, 322)->text(), QStringLiteral("10"));
    for (int id : {316, 319, 322}) Retype(Control<QLineEdit>(shown.page, id), c.typed);
    EXPECT_TRUE(shown.sheet->ApplyButton()->isEnabled());
    ASSERT_TRUE(shown.sheet->Apply());
    // SavedConfig rereads the main file from disk, so these checks see what Apply wrote rather
    // than the in-memory values.
    SavedConfig saved(console.DataFolder());
    ASSERT_TRUE(saved.loaded);
    EXPECT_EQ(saved->m_poptimeout, c.stored);
    EXPECT_EQ(saved->m_smtptimeout, c.stored);
    EXPECT_EQ(saved->m_connecttimeout, c.stored);
    // After Apply the edits show the stored number, e.g. typed "0120" reads back as "120" and ""
    // as "60".
    for (int id : {316, 319, 322})
      EXPECT_EQ(Control<QLineEdit>(shown.page, id)->text(), QString::number(c.stored)) << id;
  }
}

// Gives every test a saved configuration with start command "/opt/start.sh" and an RSS file, then
// builds the Commands page; the page is built last because its edits are filled from the
// configuration at that point.
class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console_.app.m_Config.m_CmdLineStart = "/opt/start.sh";
    // Saving before the page exists puts a main file in the data folder, which the folder tests
    // expect to find, move or keep.
    ASSERT_TRUE(console_.app.m_Config.SaveConfig());
    testenv::WriteFile(console_.RssFile(), "<rss-links/>\n");
    shown_ = std::make_unique<SheetWith<CSetupdlgCommands>>(
        ui_, std::make_unique<CSetupdlgCommands>(console_.app, console_.app.m_Config, ui_));
  }
  QLineEdit* Edit(int id) { return Control<QLineEdit>(shown_->page, id); }
  // Reads the receive logs of the current data folder; tests search them for the "Application
  // settings path changed" line to tell whether a folder change took place.
  std::string ReceiveLog() { return testenv::ReadLogs(console_.DataFolder(), "trovanixreceive_"); }
  std::string RegisteredFolder() {
    // An absent registry value becomes "", which compares unequal to any folder path.
    return platform::RegistryStore().GetString(CTrovanixApp::kRegistryKey, "0099BP").value_or("");
  }

  consoletest::ConsoleApp console_;
  ScriptedUi ui_;
  std::unique_ptr<SheetWith<CSetupdlgCommands>> shown_;
};

TEST_F(CommandsTest, CommandsAreStoredAsTypedAndPickersFillOnlyTheirOwnEdit) {
  EXPECT_EQ(Edit(329)->text(), QStringLiteral("/opt/start.sh"));
  EXPECT_EQ(Edit(344)->text(), QString::fromStdString(console_.DataFolder()));
  // The picker answer must land only in the edit whose button was clicked; the text typed into 338
  // beforehand has to survive the click.
  QTest::keyClicks(Edit(338), QStringLiteral("/opt/end.sh --now"));
  ui_.pathAnswers = {QStringLiteral("/usr/bin/clamscan")};
  QTest::mouseClick(Control<QPushButton>(shown_->page, 895), Qt::LeftButton);
  EXPECT_EQ(Edit(343)->text(), QStringLiteral("/usr/bin/clamscan"));
  EXPECT_EQ(Edit(338)->text(), QStringLiteral("/opt/end.sh --now"));

  // A cancelled folder browser changes nothing but marks the page modified.
  ASSERT_TRUE(shown_->sheet->Apply());
  // The Apply just above clears the modified flag, so IsModified afterwards can only come from
  // this click.
  QTest::mouseClick(Control<QPushButton>(shown_->page, 783), Qt::LeftButton);
  EXPECT_EQ(Edit(344)->text(), QString::fromStdString(console_.DataFolder()));
  EXPECT_TRUE(shown_->page->IsModified());

  // The saved file holds the values from the earlier Apply, and since the folder never changed,
  // the log must lack the path-change line.
  SavedConfig saved(console_.DataFolder());
  EXPECT_EQ(saved->m_CmdLineEnd, "/opt/end.sh --now");
  EXPECT_EQ(saved->m_CmdLineVirusCheck, "/usr/bin/clamscan");
  EXPECT_EQ(ReceiveLog().find("Application settings path changed"), std::string::npos);
}

// Each spelling is expected to name the current folder: DataFolder ends in "/", so the substr
// drops only that slash. Apply must leave m_strDataFolder and the main file in place, log nothing
// and show nothing.
TEST_F(CommandsTest, SameFolderWithoutSlashOrWithDotIsNoChange) {
  const std::string folder = console_.DataFolder();
  // The same folder through a link: its files must not move onto themselves.
  const std::string link = console_.root / "link";
  // A symlink gives a spelling that differs as text but reaches the same directory; symlink
  // returns 0 on success.
  ASSERT_EQ(::symlink(folder.c_str(), link.c_str()), 0);
  for (const std::string& typed :
       std::vector<std::string>{folder.substr(0, folder.size() - 1), "./", ".", folder + "./",
                                folder + ".", link + "/"}) {
    SCOPED_TRACE(typed);
    Retype(Edit(344), QString::fromStdString(typed));
    ASSERT_TRUE(shown_->sheet->Apply());
    EXPECT_EQ(console_.app.m_strDataFolder, folder);
  }
  EXPECT_TRUE(platform::IsRegularFile(console_.MainFile()));
  EXPECT_EQ(ReceiveLog().find("Application settings path changed"), std::string::npos);
  // ui_.asked records every prompt, so an empty list means no question or message was shown.
  EXPECT_TRUE(ui_.asked.empty());
}

// Linux names are case-sensitive: another letter case is another folder.
TEST_F(CommandsTest, FolderInOtherLetterCaseIsANewFolder) {
  const std::string oldFolder = console_.DataFolder();
  // Cuts the folder path just before that directory name, so the two targets differ from the old
  // folder only in letter case.
  const std::string parent = oldFolder.substr(0, oldFolder.rfind("brivane/"));
  for (const std::string& target :
       {parent + "brivane/QUORVEX Trovanix 2008/", parent + "Brivane/Quorvex Trovanix 2008/"}) {
    SCOPED_TRACE(target);
    Retype(Edit(344), QString::fromStdString(target));
    ASSERT_TRUE(shown_->sheet->Apply());
    EXPECT_EQ(console_.app.m_strDataFolder, target);
    // Both the app and the registry must hold the new spelling exactly, trailing slash included.
    EXPECT_EQ(RegisteredFolder(), target);
    EXPECT_TRUE(platform::IsRegularFile(target + "QuorvexTrovanix.xml"));
    EXPECT_EQ(testenv::ReadFile(target + "QuorvexTrovanixRss.xml"), "<rss-links/>\n");
    // The main file is gone from the old folder, so the files were moved rather than copied.
    EXPECT_FALSE(platform::PathExists(oldFolder + "QuorvexTrovanix.xml"));
    EXPECT_TRUE(ui_.asked.empty());
    // Back to the old folder for the next case.
    Retype(Edit(344), QString::fromStdString(oldFolder));
    ASSERT_TRUE(shown_->sheet->Apply());
    ASSERT_EQ(console_.app.m_strDataFolder, oldFolder);
    ASSERT_TRUE(platform::IsRegularFile(oldFolder + "QuorvexTrovanix.xml"));
  }
}

// Three starting states for the target: absent, holding a main file, or holding a main file and a
// ".old" file. In every state the app switches to the target with a slash appended, logs in the
// old folder and saves a configuration in the target; only the third state reports failure.
TEST_F(CommandsTest, NewDataFolderReceivesTheFilesWithoutReplacingAny) {
  enum class Before { Nothing, MainFile, MainAndOld };
  for (Before before : {Before::Nothing, Before::MainFile, Before::MainAndOld}) {
    SCOPED_TRACE(static_cast<int>(before));
    const std::string oldFolder = console_.app.m_strDataFolder;
    // The enum value keeps each target apart (new0, new1, new2), so files left by one pass cannot
    // affect the next.
    const std::string target = console_.root / ("new" + std::to_string(static_cast<int>(before)));
    if (before != Before::Nothing) {
      platform::MakeDirs(target);
      testenv::WriteFile(target + "/QuorvexTrovanix.xml", "theirs");
    }
    if (before == Before::MainAndOld) testenv::WriteFile(target + "/QuorvexTrovanix.old", "older");
    ui_.asked.clear();

    Retype(Edit(344), QString::fromStdString(target));  // no trailing slash
    // The result is kept rather than asserted because the MainAndOld case expects false.
    const bool applied = shown_->sheet->Apply();

    // The typed path had no trailing slash; the stored folder and the registry value get one
    // appended.
    EXPECT_EQ(console_.app.m_strDataFolder, target + "/");
    EXPECT_EQ(RegisteredFolder(), target + "/");
    // The change is logged among the old folder's logs, not the new one's.
    EXPECT_NE(testenv::ReadLogs(oldFolder, "trovanixreceive_")
                  .find("Application settings path changed to " + target + "/"),
              std::string::npos);
    {
      // The new folder holds a loadable configuration with the start command from SetUp even in
      // the case where Apply fails.
      SavedConfig saved(target + "/");
      EXPECT_TRUE(saved.loaded);
      EXPECT_EQ(saved->m_CmdLineStart, "/opt/start.sh");
    }
    if (before == Before::MainAndOld) {
      // The ".old" name is taken: the old folder keeps its file, the failure is shown.
      EXPECT_FALSE(applied);
      EXPECT_TRUE(shown_->page->IsModified());
      EXPECT_EQ(testenv::ReadFile(target + "/QuorvexTrovanix.old"), "older");
      EXPECT_TRUE(platform::IsRegularFile(oldFolder + "QuorvexTrovanix.xml"));
      ASSERT_EQ(ui_.CountOf(ScriptedUi::Kind::MessageBox), 1);
      EXPECT_TRUE(ui_.TextsOf(ScriptedUi::Kind::MessageBox).first().contains("could not be moved"));
    } else {
      EXPECT_TRUE(applied);
      EXPECT_TRUE(ui_.asked.empty());
      EXPECT_FALSE(platform::PathExists(oldFolder + "QuorvexTrovanix.xml"));
      EXPECT_EQ(testenv::ReadFile(target + "/QuorvexTrovanixRss.xml"), "<rss-links/>\n");
      if (before == Before::MainFile) {
        // A main file already in the target is kept under the ".old" name instead of being
        // overwritten.
        EXPECT_EQ(testenv::ReadFile(target + "/QuorvexTrovanix.old"), "theirs");
      }
    }
    // Put the files back for the next case.
    platform::MoveNoReplace(target + "/QuorvexTrovanixRss.xml",
                            oldFolder + "QuorvexTrovanixRss.xml");
    console_.app.m_strDataFolder = oldFolder;
    Retype(Edit(344), QString::fromStdString(oldFolder));
    ASSERT_TRUE(console_.app.m_Config.SaveConfig());
  }
}

// Tries a path under a directory made read-only with mode 0555 and a drive-letter path. Each Apply
// must fail, keep the folder and main file, leave the page modified and show one message that
// names the typed path.
TEST_F(CommandsTest, UnusableFolderChangesNothingAndSaysWhy) {
  const std::string folder = console_.DataFolder();
  const std::string locked = console_.root / "locked";
  platform::MakeDirs(locked);
  ::chmod(locked.c_str(), 0555);
  for (const std::string& typed : {locked + "/sub/", std::string("C:\\Trovanix\\")}) {
    SCOPED_TRACE(typed);
    ui_.asked.clear();
    Retype(Edit(344), QString::fromStdString(typed));
    bool applied;
    {
      testenv::ScopedFilePermissions asUser;
      applied = shown_->sheet->Apply();
    }
    EXPECT_FALSE(applied);
    EXPECT_EQ(console_.app.m_strDataFolder, folder);
    EXPECT_TRUE(platform::IsRegularFile(console_.MainFile()));
    EXPECT_TRUE(shown_->page->IsModified());
    ASSERT_EQ(ui_.CountOf(ScriptedUi::Kind::MessageBox), 1);
    EXPECT_TRUE(
        ui_.TextsOf(ScriptedUi::Kind::MessageBox).first().contains(QString::fromStdString(typed)));
  }
  ::chmod(locked.c_str(), 0700);
  // Since every change was refused, no path-change line may appear in the log.
  EXPECT_EQ(ReceiveLog().find("Application settings path changed"), std::string::npos);
}

}  // namespace
