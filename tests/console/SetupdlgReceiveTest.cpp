/*
 * Tests the receive setup page, whose Fields tab holds a grid of headers and whose Settings tab
 * holds the size, count and attachment settings. Show builds a fresh page from the configuration
 * as it stands, so tests set configuration fields first and then call Show. Tests drive controls
 * through Click and Type, apply the sheet and read the main file back with SavedConfig. SetUp
 * loads the default header list, whose twelve rows the tests count on.
 */
#include "console/pages/SetupdlgReceive.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimeEdit>
#include <functional>

#include "console/framework/CustGridWnd.h"
#include "console/pages/SubDlgReceiverTabs.h"
#include "console/support/ConsoleTestUtil.h"
#include "console/support/ScriptedUi.h"

namespace {

using consoletest::Control;
using consoletest::Res;
using consoletest::SavedConfig;
using consoletest::ScriptedUi;
using consoletest::SheetWith;

class ReceivePageTest : public ::testing::Test {
 public:
  // Replaces any earlier sheet, so the page reads the configuration as it is at this call.
  void Show() {
    shown_ = std::make_unique<SheetWith<CSetupdlgReceive>>(
        ui_, std::make_unique<CSetupdlgReceive>(console_.app.m_Config, ui_));
  }
  QWidget* Fields() { return shown_->page->FieldsTab(); }
  QWidget* Limits() { return shown_->page->SettingsTab(); }
  CCustGridWnd* Grid() { return Control<CCustGridWnd>(Fields(), 1020); }
  void Click(QWidget* root, int id) { Control<QAbstractButton>(root, id)->click(); }
  // Select-all and Delete clear the old text first, so the field ends holding exactly `text`.
  void Type(QWidget* root, int id, const QString& text) {
    auto* edit = Control<QLineEdit>(root, id);
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
  }
  CMasterConfig& Config() { return console_.app.m_Config; }

 protected:
  void SetUp() override { Config().InitDefaultPreparsed(); }

  consoletest::ConsoleApp console_;
  ScriptedUi ui_;
  std::unique_ptr<SheetWith<CSetupdlgReceive>> shown_;
};

TEST_F(ReceivePageTest, LimitsReachTheMainFileWithTheirWarnings) {
  // Each case edits controls, lists the resource ids of the warnings it expects in order, and
  // checks the configuration read back from the file.
  struct Case {
    const char* name;
    std::function<void(ReceivePageTest&)> edit;
    std::vector<unsigned> warnings;
    std::function<void(const CMasterConfig&)> check;
  };
  const std::vector<Case> cases = {
      {"size limit 0 warns and is stored",
       [](ReceivePageTest& t) {
         // The size limit is switched on before its length is typed; a length of 0 draws one
         // warning and is still saved as 0.
         t.Click(t.Limits(), 842);
         t.Type(t.Limits(), 870, "0");
       },
       {652},
       [](const CMasterConfig& c) {
         EXPECT_EQ(c.m_MailSizeOn, 1);
         EXPECT_EQ(c.m_MailSizeLength, 0);
       }},
      {"size window and count limit",
       [](ReceivePageTest& t) {
         t.Click(t.Limits(), 842);
         t.Type(t.Limits(), 870, "2048");
         // Times are saved as HH:MM:SS in both languages, e.g. 7:05 becomes "07:05:00".
         Control<QTimeEdit>(t.Limits(), 871)->setTime(QTime(7, 5, 0));
         Control<QTimeEdit>(t.Limits(), 1134)->setTime(QTime(19, 30, 15));
         t.Click(t.Limits(), 1128);
         t.Type(t.Limits(), 1137, "25");
         t.Click(t.Limits(), 1129);
         t.Click(t.Limits(), 1131);
       },
       {},
       [](const CMasterConfig& c) {
         EXPECT_EQ(c.m_MailSizeLength, 2048);
         EXPECT_EQ(c.m_MailSizeFrom, "07:05:00");
         EXPECT_EQ(c.m_MailSizeTo, "19:30:15");
         EXPECT_EQ(c.m_MailLimitOn, 1);
         EXPECT_EQ(c.m_MailLimitCount, 25);
         EXPECT_EQ(c.m_ExtractAttachments, 1);
         EXPECT_EQ(c.m_ExtractAttachmentsNotifyUser, 0);
         EXPECT_EQ(c.m_ExtractAttachmentsNotifyPM, 1);
       }},
      {"no active header warns and still saves",
       [](ReceivePageTest& t) {
         // Clears column 0 in every row; the page warns, but Apply still succeeds and saves all 12
         // headers as inactive.
         for (int row = 0; row < t.Grid()->rowCount(); ++row) t.Grid()->SetBoolCell(row, 0, false);
       },
       {667},
       [](const CMasterConfig& c) {
         ASSERT_EQ(c.m_Preparsed.size(), 12u);
         for (const CustomPreparsed& p : c.m_Preparsed) EXPECT_EQ(p.m_Active, 0) << p.m_Header;
       }},
  };
  for (UiLanguage language : {UiLanguage::English, UiLanguage::German}) {
    // Times are stored in one form whatever the locale.
    console_.SetLanguage(language);
    QLocale::setDefault(
        QLocale(language == UiLanguage::German ? QLocale::German : QLocale::English));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Resets the fields the cases touch, so each case starts with limits and extraction off and
      // every header active.
      Config().m_MailSizeOn = Config().m_MailLimitOn = Config().m_ExtractAttachments = 0;
      Config().m_ExtractAttachmentsNotifyPM = 0;
      for (CustomPreparsed& p : Config().m_Preparsed) p.m_Active = 1;
      ui_.asked.clear();
      Show();
      c.edit(*this);
      ASSERT_TRUE(shown_->sheet->Apply());
      QStringList warnings;
      for (unsigned id : c.warnings) warnings << Res(id);
      // Compares the whole list of message texts, so a missing, extra or reordered warning fails.
      EXPECT_EQ(ui_.TextsOf(ScriptedUi::Kind::MessageBox), warnings);
      SavedConfig saved(console_.DataFolder());
      ASSERT_TRUE(saved.loaded);
      c.check(saved.reader.m_Config);
    }
  }
  // Restores the C locale so later tests do not inherit German formatting.
  QLocale::setDefault(QLocale::c());
}

// A stored time is read as the receive pass reads it and stays as it stands
// until its field is edited; an edited one is stored in the one form.
TEST_F(ReceivePageTest, StoredTimesAreReadAsTheEngineReadsThemAndKeptUntilEdited) {
  // stored is the configuration string, shown the field's text and after the value expected once
  // Apply has run. For example, "6:30:00 PM" shows as "18:30:00" but stays unchanged unless
  // edited, while an edited "Invalid DateTime" becomes "01:00:00".
  struct Case {
    const char* stored;
    QString shown;  // the field's text
    bool edit;      // one step up of the hour
    const char* after;
  } cases[] = {
      {"06:30:00", "06:30:00", false, "06:30:00"},
      {"6:30:00 AM", "06:30:00", false, "6:30:00 AM"},
      {"6:30:00 PM", "18:30:00", false, "6:30:00 PM"},
      {"7:15", "07:15:00", false, "7:15"},
      {"Invalid DateTime", "Invalid DateTime", false, "Invalid DateTime"},
      {"25:10", "25:10", false, "25:10"},
      {"99999999999:00", "99999999999:00", false, "99999999999:00"},
      {"6:30:00 AM", "06:30:00", true, "07:30:00"},
      {"Invalid DateTime", "Invalid DateTime", true, "01:00:00"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.stored);
    Config().m_MailSizeOn = 1;
    Config().m_MailSizeLength = 10;
    Config().m_MailSizeFrom = k.stored;
    // The To time is never edited, so it must come back unchanged.
    Config().m_MailSizeTo = "23:00";
    Show();
    auto* from = Control<QTimeEdit>(Limits(), 871);
    EXPECT_EQ(from->text(), k.shown);
    if (k.edit) QTest::keyClick(from, Qt::Key_Up);
    // An edit elsewhere on the page applies the page.
    Click(Limits(), 1130);
    // The click on 1130 gives Apply a change to store; the unedited From value must survive it as
    // it stood.
    ASSERT_TRUE(shown_->sheet->Apply());
    EXPECT_EQ(Config().m_MailSizeFrom, k.after);
    EXPECT_EQ(Config().m_MailSizeTo, "23:00");
    SavedConfig saved(console_.DataFolder());
    EXPECT_EQ(saved->m_MailSizeFrom, k.after);
  }
}

TEST_F(ReceivePageTest, BuiltInHeadersStayAndNewOnesCanGo) {
  Show();
  // A freshly shown page has no changes, so Apply starts out disabled.
  EXPECT_FALSE(shown_->sheet->ApplyButton()->isEnabled());
  ASSERT_EQ(Grid()->rowCount(), 12);
  // Each string TextProblems returns becomes one separate failure.
  for (const std::string& problem : consoletest::TextProblems(Fields())) ADD_FAILURE() << problem;
  consoletest::SavePicture(shown_->sheet.get(), "en/receive-headers");
  EXPECT_EQ(Grid()->GetCellText(0, 1), QStringLiteral("TO"));
  // Row 0's name is locked, so the remove click leaves all 12 rows.
  EXPECT_TRUE(Grid()->IsCellLocked(0, 1));
  Grid()->setCurrentCell(0, 1);
  Click(Fields(), 1133);
  EXPECT_EQ(Grid()->rowCount(), 12);

  // A new row gets the text of Res(629), starts checked and has an editable name.
  Click(Fields(), 1131);
  ASSERT_EQ(Grid()->rowCount(), 13);
  EXPECT_EQ(Grid()->GetCellText(12, 1), Res(629));
  EXPECT_TRUE(Grid()->GetCellChecked(12, 0));
  EXPECT_FALSE(Grid()->IsCellReadOnly(12, 1));
  Grid()->SetCellText(12, 1, QStringLiteral("X-Forwarded-For-Rcpt"));
  // Adds a second new row, index 13, and removes it again, leaving 13 rows.
  Click(Fields(), 1131);
  Grid()->setCurrentCell(13, 1);
  Click(Fields(), 1133);
  ASSERT_EQ(Grid()->rowCount(), 13);
  ASSERT_TRUE(shown_->sheet->Apply());

  SavedConfig saved(console_.DataFolder());
  ASSERT_EQ(saved->m_Preparsed.size(), 13u);
  EXPECT_EQ(saved->m_Preparsed[12].m_Header, "X-Forwarded-For-Rcpt");
  EXPECT_EQ(saved->m_Preparsed[12].m_Active, 1);
  // The added row is saved active and with m_Default 0.
  EXPECT_EQ(saved->m_Preparsed[12].m_Default, 0);
}

TEST_F(ReceivePageTest, CellInputMarksThePageAndReachesTheHeadersAtApply) {
  // Added before Show, so row 12 starts as a custom row.
  Config().m_Preparsed.push_back({1, "X-Envelope-Rcpt", 0});
  Show();
  // The sheet must be on screen before the grid editor and the viewport clicks below can act.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(shown_->sheet.get()));
  QPushButton* apply = shown_->sheet->ApplyButton();
  ASSERT_FALSE(apply->isEnabled());

  // Typing a built-in name into a custom row makes it built-in at apply.
  Grid()->setCurrentCell(12, 1);
  Grid()->editItem(Grid()->item(12, 1));
  // The open cell editor is found as the index widget and must be a QLineEdit to take typed text.
  auto* editor = qobject_cast<QLineEdit*>(Grid()->indexWidget(Grid()->model()->index(12, 1)));
  ASSERT_NE(editor, nullptr);
  editor->selectAll();
  QTest::keyClicks(editor, "x-original-to");
  QTest::keyClick(editor, Qt::Key_Return);
  // Lets the events from ending the edit reach the page before the state of Apply is checked.
  QApplication::processEvents();
  EXPECT_TRUE(apply->isEnabled());
  ASSERT_TRUE(shown_->sheet->Apply());
  ASSERT_EQ(Config().m_Preparsed.size(), 13u);
  EXPECT_EQ(Config().m_Preparsed[12].m_Header, "x-original-to");
  // After Apply the row counts as built-in, so the remove click below leaves all 13 rows.
  EXPECT_EQ(Config().m_Preparsed[12].m_Default, 1);
  Grid()->setCurrentCell(12, 1);
  Click(Fields(), 1133);
  EXPECT_EQ(Grid()->rowCount(), 13);

  ASSERT_TRUE(shown_->sheet->Apply());
  ASSERT_FALSE(apply->isEnabled());
  // Clicks the centre of row 1's check cell rather than calling SetBoolCell, so the change has to
  // arrive through mouse input and still enable Apply.
  const QRect check = Grid()->visualRect(Grid()->model()->index(1, 0));
  QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, {}, check.center());
  EXPECT_FALSE(Grid()->GetCellChecked(1, 0));
  EXPECT_TRUE(apply->isEnabled());
  ASSERT_TRUE(shown_->sheet->Apply());
  SavedConfig saved(console_.DataFolder());
  ASSERT_TRUE(saved.loaded);
  ASSERT_GE(saved->m_Preparsed.size(), 2u);
  EXPECT_EQ(saved->m_Preparsed[0].m_Active, 1);
  EXPECT_EQ(saved->m_Preparsed[1].m_Header, "CC");
  EXPECT_EQ(saved->m_Preparsed[1].m_Active, 0);
}

TEST_F(ReceivePageTest, FileTypesGoToTheListShownAndTheModeOnlyAtApply) {
  Config().m_ScanAllExceptGoods = 0;
  // The box shows the bad list sorted (Bat, cmd, exe), while the configuration keeps its own
  // order.
  Config().m_BadAttachments = {"exe", "Bat", "cmd"};
  Config().m_GoodAttachments = {"pdf"};
  Config().m_ExtractAttachments = 1;
  Show();
  auto* list = Control<QListWidget>(Limits(), 1208);
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->item(0)->text(), QStringLiteral("Bat"));
  EXPECT_EQ(list->item(1)->text(), QStringLiteral("cmd"));
  EXPECT_EQ(list->item(2)->text(), QStringLiteral("exe"));

  // No selection: nothing happens.
  Click(Limits(), 1186);
  EXPECT_EQ(Config().m_bAttachmentListsChanged, 0);

  // Switching to the good list shows "pdf" but leaves m_ScanAllExceptGoods at 0 until Apply.
  Click(Limits(), 1211);
  EXPECT_EQ(list->item(0)->text(), QStringLiteral("pdf"));
  Type(Limits(), 1215, "docx");
  // Adding appends to the end of the configuration list and clears the edit.
  Click(Limits(), 1212);
  EXPECT_EQ(Config().m_GoodAttachments, (std::vector<std::string>{"pdf", "docx"}));
  EXPECT_EQ(Config().m_ScanAllExceptGoods, 0);
  EXPECT_EQ(Control<QLineEdit>(Limits(), 1215)->text(), QString());
  list->setCurrentRow(list->row(list->findItems("pdf", Qt::MatchExactly).first()));
  // Removing from the shown list changes only the good list.
  Click(Limits(), 1186);
  EXPECT_EQ(Config().m_GoodAttachments, std::vector<std::string>{"docx"});
  EXPECT_EQ(Config().m_BadAttachments, (std::vector<std::string>{"exe", "Bat", "cmd"}));

  ASSERT_TRUE(shown_->sheet->Apply());
  EXPECT_EQ(Config().m_bAttachmentListsChanged, 0);
  SavedConfig saved(console_.DataFolder());
  EXPECT_EQ(saved->m_ScanAllExceptGoods, 1);
  // The attachment lists are read by LoadSpamListsXML, separately from the main file that
  // SavedConfig loads.
  saved.reader.m_Config.LoadSpamListsXML();
  EXPECT_EQ(saved->m_GoodAttachments, std::vector<std::string>{"docx"});
  EXPECT_EQ(saved->m_BadAttachments, (std::vector<std::string>{"exe", "Bat", "cmd"}));
}

}  // namespace
