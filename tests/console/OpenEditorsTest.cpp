// What is being typed is committed and checked before anything acts on the
// values: a cell editor still open in a grid, or a field with a check, when
// a navigation key, a click in the tree, Apply, OK or Enter leaves the page
// or saves it; and Enter in a dialog's grid before its OK.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <memory>

#include "config/ConfigApp.h"
#include "config/MasterConfig.h"
#include "console/AdminConsole.h"
#include "console/dialogs/DlgRoutingConditionValues.h"
#include "console/framework/ConsoleStrings.h"
#include "console/framework/CustGridWnd.h"
#include "console/framework/TreePropSheet.h"
#include "console/framework/UiText.h"
#include "console/support/ConsoleTestUtil.h"
#include "console/support/ScriptedUi.h"

namespace {

using consoletest::Control;
using consoletest::Res;
using consoletest::ScriptedUi;
using Kind = ScriptedUi::Kind;
using TreePropSheet::CTreePropSheet;

// How the user goes on while an editor is open.
enum class Way { CtrlTab, CtrlShiftTab, CtrlPageDown, CtrlPageUp, TreeClick, Enter, Apply, Ok };

// Names each Way for test traces; the array is indexed by the enum's value, so its order must
// follow the enum's declaration.
const char* NameOf(Way way) {
  static const char* const kNames[] = {
      "Ctrl+Tab",   "Ctrl+Shift+Tab", "Ctrl+Page Down", "Ctrl+Page Up",
      "tree click", "Enter",          "Apply",          "OK"};
  return kNames[static_cast<int>(way)];
}

// Every way in declaration order, for the tests that try each one.
const Way kAllWays[] = {Way::CtrlTab,   Way::CtrlShiftTab, Way::CtrlPageDown, Way::CtrlPageUp,
                        Way::TreeClick, Way::Enter,        Way::Apply,        Way::Ok};

// Opens the cell's editor and types `text` over it, without ending the
// input.
QLineEdit* TypeInCell(CCustGridWnd* grid, int row, int column, const QString& text) {
  // Focus and current cell are set first, so later key presses come from inside the grid. The
  // function returns null when the cell opened no line editor, which every caller asserts against.
  grid->setFocus();
  grid->setCurrentCell(row, column);
  grid->editItem(grid->item(row, column));
  auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(grid->model()->index(row, column)));
  if (editor) consoletest::Retype(editor, text);
  return editor;
}

class OpenEditorsTest : public ::testing::Test {
 protected:
  // Saves one SMTP server, a multiple account corp with one member, and a single account with one
  // RSS link, both with password Old-pass, so each test opens the console on the same saved state.
  void SetUp() override {
    CMasterConfig& config = console_.app.m_Config;
    config.m_SMTPServers.emplace_back("local", "127.0.0.1", 25, "pm@corp.example", 0, 0, "", "", 0,
                                      1);
    CAccounts* corp = config.AddAccount("corp");
    corp->m_POPHOST = "pop.example.org";
    corp->m_PWD = "Old-pass";
    corp->m_ISMULTIPLE = 1;
    corp->m_DEST = "corp.example";
    auto member = std::make_unique<DomainMember>();
    member->m_EMAIL = member->m_NAME = "ann@corp.example";
    corp->m_Members.push_back(std::move(member));
    CAccounts* single = config.AddAccount("single");
    single->m_POPHOST = "pop.example.org";
    single->m_PWD = "Old-pass";
    single->m_DEST = "ann@corp.example";
    bvRSSFramework::CFeedSource link;
    link.m_Description = "news";
    link.m_Link = "http://e/old";
    link.m_RefreshRate = 1;
    single->m_RSSFeeds.push_back(link);
    ASSERT_TRUE(config.SaveConfig());
  }

  // The console, shown at the page of dialog `pageId`.
  void Open(int pageId) {
    // Each call builds a new console, replacing any previous sheet, and fails the test when the
    // page cannot be shown.
    sheet_ = BuildAdminConsole(console_.app, ui_);
    ASSERT_TRUE(consoletest::ShowAtPage(*sheet_, pageId));
  }
  QWidget* Page() const { return sheet_->GetActivePage(); }
  QTreeWidget* Tree(int number) const { return Control<QTreeWidget>(Page(), number); }
  void SelectItem(int tree, const QString& text) {
    // The item is searched through the whole tree by exact text, and exactly one item must match.
    const auto found = Tree(tree)->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(found.size(), 1);
    Tree(tree)->setCurrentItem(found.front());
  }

  // Key presses go to the focused editor, the tree click goes to the sheet's page tree, Apply is
  // called directly and OK is clicked. Pending events are then processed, so queued commits and
  // checks run before the test looks.
  void Go(Way way, QWidget* focus) {
    switch (way) {
      case Way::CtrlTab: QTest::keyClick(focus, Qt::Key_Tab, Qt::ControlModifier); break;
      case Way::CtrlShiftTab:
        QTest::keyClick(focus, Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
        break;
      case Way::CtrlPageDown: QTest::keyClick(focus, Qt::Key_PageDown, Qt::ControlModifier); break;
      case Way::CtrlPageUp: QTest::keyClick(focus, Qt::Key_PageUp, Qt::ControlModifier); break;
      case Way::TreeClick: {
        // The first page of the tree, which none of these tests shows.
        auto* tree = Control<QTreeWidget>(sheet_.get(), CTreePropSheet::kPageTreeId);
        QTreeWidgetItem* item = sheet_->GetPageTreeItem(0);
        // Item 0 is scrolled into view so its rectangle is on screen for the click.
        tree->scrollToItem(item);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                          tree->visualItemRect(item).center());
        break;
      }
      case Way::Enter: QTest::keyClick(focus, Qt::Key_Return); break;
      case Way::Apply: sheet_->Apply(); break;
      case Way::Ok: QTest::mouseClick(sheet_->OkButton(), Qt::LeftButton); break;
    }
    QApplication::processEvents();
  }

  // Whatever is left to save is saved; the main file read back.
  std::unique_ptr<CConfigApp> Saved() {
    // A sheet already closed by OK is not applied again.
    if (sheet_->isVisible()) {
      EXPECT_TRUE(sheet_->Apply());
    }
    // A fresh CConfigApp on the same data folder loads the main file and the RSS data, so the
    // checks see what is on disk rather than the console's memory.
    auto reader = std::make_unique<CConfigApp>();
    reader->m_strDataFolder = console_.DataFolder();
    EXPECT_TRUE(reader->m_Config.LoadConfig());
    reader->m_Config.ReadRSSXML();
    return reader;
  }

  consoletest::ConsoleApp console_;
  ScriptedUi ui_;
  std::unique_ptr<CTreePropSheet> sheet_;
};

// For each of the eight ways, a member typed into the placeholder row and a link typed over an
// existing link both reach the saved configuration, with nothing asked of the user.
TEST_F(OpenEditorsTest, CellBeingTypedIsKeptWhateverLeavesOrSavesThePage) {
  int n = 0;
  for (Way way : kAllWays) {
    SCOPED_TRACE(NameOf(way));
    ui_.asked.clear();

    // A new member typed into the placeholder row of the members grid.
    const QString member = QStringLiteral("carl%1@corp.example").arg(++n);
    // The in-memory account is cut back to its one member, so the expected saved list is always
    // that member followed by the new one.
    console_.app.m_Config.FindAccountByName("corp")->m_Members.resize(1);
    Open(769);
    SelectItem(1085, QStringLiteral("corp"));
    Control<QTabWidget>(Page(), 1019)->setCurrentIndex(1);
    QTest::mouseClick(Control<QPushButton>(Page(), 1131), Qt::LeftButton);
    auto* members = Control<CCustGridWnd>(Page(), 1050);
    // The last row of grid 1050 is the placeholder row that the new member goes into.
    QLineEdit* editor = TypeInCell(members, members->rowCount() - 1, 0, member);
    ASSERT_NE(editor, nullptr);
    Go(way, editor);
    // asked.front() is evaluated only when the expectation fails, that is, only when asked is not
    // empty.
    EXPECT_TRUE(ui_.asked.empty()) << ui_.asked.front().text.toStdString();
    std::vector<std::string> saved;
    const auto read = Saved();
    for (const auto& m : read->m_Config.FindAccountByName("corp")->m_Members)
      saved.push_back(m->m_EMAIL);
    EXPECT_EQ(saved, (std::vector<std::string>{"ann@corp.example", member.toStdString()}));

    // A link typed over the single account's link in the RSS links grid.
    const QString link = QStringLiteral("http://e/%1").arg(n);
    Open(52);
    SelectItem(1085, QStringLiteral("single"));
    // Row 0, column 1 of grid 789 holds the link of the account's only feed.
    editor = TypeInCell(Control<CCustGridWnd>(Page(), 789), 0, 1, link);
    ASSERT_NE(editor, nullptr);
    Go(way, editor);
    const auto reader = Saved();
    const auto& links = reader->m_Config.FindAccountByName("single")->m_RSSFeeds;
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].m_Link, link.toStdString());
  }
}

// Destroying the sheet with an editor open in the members grid or in the links grid must finish;
// the test expects nothing beyond that.
TEST_F(OpenEditorsTest, ConsoleDestroyedWhileACellIsTypedEndsCleanly) {
  for (int page : {769, 52}) {
    SCOPED_TRACE(page);
    Open(page);
    CCustGridWnd* grid = nullptr;
    if (page == 769) {
      SelectItem(1085, QStringLiteral("corp"));
      Control<QTabWidget>(Page(), 1019)->setCurrentIndex(1);
      grid = Control<CCustGridWnd>(Page(), 1050);
    } else {
      SelectItem(1085, QStringLiteral("single"));
      grid = Control<CCustGridWnd>(Page(), 789);
    }
    ASSERT_NE(TypeInCell(grid, 0, 0, QStringLiteral("typed")), nullptr);
    // Hiding the window ends the cell's input while the sheet goes.
    sheet_.reset();
  }
}

TEST_F(OpenEditorsTest, CellTheGridRefusesStopsTheWayOn) {
  // An existing member's address typed in another case is refused the same way for Ctrl+Tab, Enter
  // and Apply. One message, Res(1), is shown, the row shows Res(714) again, and the sheet stays
  // open at page 769.
  for (Way way : {Way::CtrlTab, Way::Enter, Way::Apply}) {
    SCOPED_TRACE(NameOf(way));
    ui_.asked.clear();
    Open(769);
    SelectItem(1085, QStringLiteral("corp"));
    Control<QTabWidget>(Page(), 1019)->setCurrentIndex(1);
    QTest::mouseClick(Control<QPushButton>(Page(), 1131), Qt::LeftButton);
    auto* members = Control<CCustGridWnd>(Page(), 1050);
    const int row = members->rowCount() - 1;
    QLineEdit* editor = TypeInCell(members, row, 0, QStringLiteral("ANN@corp.example"));
    ASSERT_NE(editor, nullptr);
    Go(way, editor);
    // Another member's address: refused, the placeholder back, the page kept.
    EXPECT_EQ(ui_.TextsOf(Kind::MessageBox), QStringList{Res(1)});
    EXPECT_EQ(members->GetCellText(row, 0), Res(714));
    EXPECT_TRUE(sheet_->isVisible());
    EXPECT_EQ(sheet_->GetActivePage()->GetDialogId(), 769);
  }
}

TEST_F(OpenEditorsTest, PasswordTheFieldRefusesIsNeverSaved) {
  // The password field refuses a text with a space, and an empty text, with message Res(641) and
  // puts Old-pass back. The value held in memory and the saved file both keep Old-pass. Keys and
  // Apply leave the sheet at page 769; for OK and the tree click, only the restored value is
  // checked.
  const struct {
    const char* typed;
    Way way;
    bool stops;  // the page stays and the sheet open
  } rows[] = {
      {"a b", Way::Enter, true},
      {"", Way::Enter, true},
      {"a b", Way::Apply, true},
      {"a b", Way::CtrlTab, true},
      {"", Way::CtrlPageUp, true},
      // A click moves the focus first: the field's check runs then.
      {"", Way::Ok, false},
      {"a b", Way::TreeClick, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(NameOf(row.way)) + " after \"" + row.typed + "\"");
    ui_.asked.clear();
    Open(769);
    SelectItem(1085, QStringLiteral("single"));
    auto* password = Control<QLineEdit>(Page(), 386);
    password->setFocus();
    consoletest::Retype(password, QString::fromUtf8(row.typed));
    Go(row.way, password);
    EXPECT_EQ(ui_.TextsOf(Kind::MessageBox), QStringList{Res(641)});
    EXPECT_EQ(password->text(), QStringLiteral("Old-pass"));
    if (row.stops) {
      EXPECT_TRUE(sheet_->isVisible());
      EXPECT_EQ(sheet_->GetActivePage()->GetDialogId(), 769);
    }
    EXPECT_EQ(console_.app.m_Config.FindAccountByName("single")->m_PWD, "Old-pass");
    // The file read back after any remaining Apply still holds Old-pass.
    EXPECT_EQ(Saved()->m_Config.FindAccountByName("single")->m_PWD, "Old-pass");
  }
}

TEST_F(OpenEditorsTest, DialogsOkTakesTheCellBeingTyped) {
  CMasterConfig& config = console_.app.m_Config;
  // OK takes the text still being typed in cell (0, 1). A contains value is accepted and stored as
  // m_Data, while a broken regular expression leaves the dialog unaccepted, keeps "old" and shows
  // one message.
  const struct {
    int op;
    const char* typed;
    bool accepted;
  } rows[] = {{OP_CONTAINS, "invoice", true}, {OP_REGEX, "([a-z", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.typed);
    ui_.asked.clear();
    // Each row starts from a single mail-subject condition with the row's operator and the value
    // old.
    config.m_EditRuleValues = {{COND_MAILSUBJECT, row.op, 1, "old"}};
    CDlgRoutingConditionValues dialog(config, console_.app.m_Util, ui_);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    ASSERT_NE(TypeInCell(Control<CCustGridWnd>(&dialog, 1167), 0, 1, QString::fromUtf8(row.typed)),
              nullptr);
    // As a shortcut presses it: the focus stays in the cell.
    Control<QPushButton>(&dialog, 1)->click();
    // result() is Accepted only when OK was taken.
    EXPECT_EQ(dialog.result() == QDialog::Accepted, row.accepted);
    EXPECT_EQ(config.m_EditRuleValues[0].m_Data, row.accepted ? row.typed : "old");
    EXPECT_EQ(ui_.CountOf(Kind::MessageBox), row.accepted ? 0 : 1);
  }
}

}  // namespace
