#include "console/framework/ExtResizablePropertyPageNew.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "config/ConfigApp.h"
#include "console/dialogs/DlgMsgBox.h"
#include "console/dialogs/InputBox.h"
#include "console/framework/TreePropSheet.h"
#include "console/framework/UiText.h"
#include "console/pages/SetupdlgAdvSettings.h"
#include "console/pages/SetupdlgCommon.h"
#include "console/pages/SetupdlgPop3Options.h"
#include "console/support/ConsoleTestUtil.h"
#include "console/support/ScriptedUi.h"
#include "platform/FileOps.h"
#include "support/FilePermissions.h"

namespace {

using consoletest::Control;
using consoletest::Res;
using consoletest::ScriptedUi;

// A configuration page as the console's pages are built: it shows one
// member of the configuration, writes it back when it is left, and marks
// itself modified when edited.
class StartCommandPage : public CExtResizablePropertyPageNew {
 public:
  StartCommandPage(int dialogId, const QString& caption, CMasterConfig& config, UiServices& ui)
      : CExtResizablePropertyPageNew(dialogId, 0, config, ui) {
    SetTitle(caption);
    edit = new QLineEdit(this);
    edit->setObjectName(QStringLiteral("c1"));
    (new QVBoxLayout(this))->addWidget(edit);
    connect(edit, &QLineEdit::textEdited, this, [this] { SetModified(); });
  }
  bool OnInitDialog() override {
    edit->setText(QString::fromStdString(m_Config.m_CmdLineStart));
    return true;
  }
  bool OnKillActive() override {
    m_Config.m_CmdLineStart = edit->text().toStdString();
    return true;
  }

  QLineEdit* edit;
};

class PageBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sheet_ = std::make_unique<TreePropSheet::CTreePropSheet>(ui_);
    sheet_->SetTreeViewMode(true, true, true);
    page_ = sheet_->AddPage(std::make_unique<StartCommandPage>(1, QStringLiteral("Commands"),
                                                               console_.app.m_Config, ui_));
    sheet_->AddPage(std::make_unique<CSetupdlgCommon>());
    sheet_->Create();
    sheet_->show();
  }

  // The main file as the project's loader reads it.
  std::string SavedStartCommand() {
    CConfigApp reader;
    reader.m_strDataFolder = console_.DataFolder();
    EXPECT_TRUE(reader.m_Config.LoadConfig());
    return reader.m_Config.m_CmdLineStart;
  }

  consoletest::ConsoleApp console_;
  ScriptedUi ui_;
  std::unique_ptr<TreePropSheet::CTreePropSheet> sheet_;
  StartCommandPage* page_ = nullptr;
};

TEST_F(PageBaseTest, ApplyWritesTheMainFileWithTheEditsOfThePagesLeft) {
  QPushButton* apply = sheet_->ApplyButton();
  EXPECT_FALSE(apply->isEnabled());
  QTest::keyClicks(page_->edit, QStringLiteral("/opt/start.sh"));
  EXPECT_TRUE(apply->isEnabled());
  console_.app.m_Config.m_bModified = 1;

  QTest::mouseClick(apply, Qt::LeftButton);
  EXPECT_EQ(SavedStartCommand(), "/opt/start.sh");
  EXPECT_EQ(console_.app.m_Config.m_bModified, 0);
  EXPECT_FALSE(page_->IsModified());
  EXPECT_FALSE(apply->isEnabled());
  EXPECT_TRUE(ui_.asked.empty());
}

TEST_F(PageBaseTest, FailedSaveIsShownAndThePageStaysModified) {
  QTest::keyClicks(page_->edit, QStringLiteral("/opt/start.sh"));
  console_.app.m_Config.m_bModified = 1;
  const std::string folder = console_.DataFolder();
  ::chmod(folder.c_str(), 0555);
  bool applied;
  {
    testenv::ScopedFilePermissions asUser;
    applied = sheet_->Apply();
  }
  ::chmod(folder.c_str(), 0700);

  EXPECT_FALSE(applied);
  ASSERT_EQ(ui_.CountOf(ScriptedUi::Kind::MessageBox), 1);
  const QString shown = ui_.TextsOf(ScriptedUi::Kind::MessageBox).first();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("The file %1 could not be saved:\n")
                                   .arg(QString::fromStdString(console_.MainFile()))))
      << shown.toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("5 :"))) << shown.toStdString();  // access denied
  EXPECT_TRUE(page_->IsModified());
  EXPECT_TRUE(sheet_->ApplyButton()->isEnabled());
  EXPECT_EQ(console_.app.m_Config.m_bModified, 1);
  EXPECT_FALSE(platform::PathExists(console_.MainFile()));

  // OK does not close the sheet over a failed save.
  sheet_->setResult(0);
  {
    testenv::ScopedFilePermissions asUser;
    ::chmod(folder.c_str(), 0555);
    sheet_->PressOk();
    ::chmod(folder.c_str(), 0700);
  }
  EXPECT_EQ(sheet_->result(), 0);
  EXPECT_TRUE(sheet_->isVisible());
}

TEST(RootPages, ShowTheirTextsInTheUserInterfaceLanguage) {
  consoletest::ConsoleApp console;
  for (UiLanguage language : {UiLanguage::English, UiLanguage::German}) {
    console.SetLanguage(language);
    CSetupdlgCommon common;
    EXPECT_EQ(Control<QLabel>(&common, 1140)->text(), Res(206));
    EXPECT_EQ(Control<QLabel>(&common, 1141)->text(), Res(276));
    EXPECT_EQ(common.GetTitle(), Res(273));
    CSetupdlgPop3Options tools;
    EXPECT_EQ(Control<QLabel>(&tools, 407)->text(), Res(284));
    EXPECT_TRUE(Res(284).contains(QStringLiteral("support@example.com")));
    CSetupdlgAdvSettings advanced;
    const QString text = Control<QLabel>(&advanced, 407)->text();
    // An empty line between the two sentences, no backslash left.
    EXPECT_TRUE(text.contains(QStringLiteral(".\n\n"))) << text.toStdString();
    EXPECT_FALSE(text.contains(u'\\'));
  }
}

TEST(Dialogs, MessageBoxTitleAndInputBoxValue) {
  consoletest::ConsoleApp console;
  for (UiLanguage language : {UiLanguage::English, UiLanguage::German}) {
    console.SetLanguage(language);
    CDlgMsgBox box;
    box.m_strMessage = QStringLiteral("<b>plain</b>");
    box.show();
    EXPECT_EQ(box.windowTitle(), Res(697));
    EXPECT_EQ(Control<QLabel>(&box, 1051)->text(), QStringLiteral("<b>plain</b>"));
    EXPECT_EQ(Control<QLabel>(&box, 1051)->textFormat(), Qt::PlainText);
    EXPECT_EQ(Control<QPushButton>(&box, 1)->text(), Res(250));
  }

  for (bool ok : {true, false}) {
    CInputBox input;
    input.m_strCaption = QStringLiteral("Caption");
    input.m_strPrompt = QStringLiteral("Name:");
    input.m_strValue = QStringLiteral("before");
    input.show();
    EXPECT_EQ(input.windowTitle(), QStringLiteral("Caption"));
    EXPECT_EQ(Control<QLabel>(&input, 1092)->text(), QStringLiteral("Name:"));
    EXPECT_EQ(Control<QPushButton>(&input, 2)->text(), Res(687));
    auto* edit = Control<QLineEdit>(&input, 349);
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("after"));
    QTest::mouseClick(Control<QPushButton>(&input, ok ? 1 : 2), Qt::LeftButton);
    EXPECT_EQ(input.result(), ok ? QDialog::Accepted : QDialog::Rejected);
    EXPECT_EQ(input.m_strValue, ok ? QStringLiteral("after") : QStringLiteral("before"));
  }
}

// Boxes quote outside texts (a server's reply, an error, a link): what
// they show has its secrets masked, as the logs have.
TEST(Dialogs, BoxesShowSecretsMasked) {
  ScriptedUi ui;
  UiServices& services = ui;
  services.MessageBox(nullptr, QStringLiteral("Feed https://reader:S3cret@feeds.example/rss"));
  services.MsgBox(nullptr, QStringLiteral("Driver={x};Uid=u;Pwd=S3cret;"));
  EXPECT_EQ(ui.TextsOf(ScriptedUi::Kind::MessageBox),
            QStringList{QStringLiteral("Feed https://reader:***@feeds.example/rss")});
  EXPECT_EQ(ui.TextsOf(ScriptedUi::Kind::MsgBox),
            QStringList{QStringLiteral("Driver={x};Uid=u;Pwd=***;")});
}

// A scripted answer whose question never came fails the test.
TEST(ScriptedUiTest, AnswerNeverUsedFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(
      {
        ScriptedUi ui;
        ui.messageAnswers.push_back(UiServices::Answer::Yes);
      },
      "1 message box answers queued but never used");
  EXPECT_NONFATAL_FAILURE(
      {
        ScriptedUi ui;
        ui.dialogScripts.push_back([](QDialog& dialog) { return dialog.result(); });
      },
      "1 dialog scripts queued but never used");
}

}  // namespace
