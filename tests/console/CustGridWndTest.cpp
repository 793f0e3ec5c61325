/*
 * Tests for the grid control used on console pages: how typed text maps to a drop-down index,
 * which items each drop-down cell kind lists, and how a grid on a resizable property page lays
 * out, appends and removes rows, toggles check boxes, opens and ends in-place editors and reports
 * button presses. The GridTest fixture builds a fresh page and a three-column grid for a given
 * owner page id. It fills two rows, each with a text cell, a check box and a drop-down cell, then
 * shows the page. Each test drives that grid through real Qt events and watches the cellEditEnd
 * and buttonPressed signals.
 */
#include "console/framework/CustGridWnd.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "config/Accounts.h"
#include "config/MasterConfig.h"
#include "console/framework/ExtResizablePropertyPage.h"
#include "console/support/ConsoleTestUtil.h"
#include "console/support/ScriptedUi.h"

namespace {

using Cell = CCustGridWnd::Cell;
using consoletest::Res;

// The cases trace the rule: the first name equal to the text ignoring case wins, so "mail" gives
// 2, not 3, and "MAILORIGINAL" gives 1. A text equal to no name, such as "Mai" or "MailCopy " with
// its trailing space, keeps the old index, even -1.
TEST(GridTextToIndex, FirstNameEqualWithoutCaseElseTheOldIndex) {
  // Two names differ only in case, and one name is empty, so an empty text finds a match at index
  // 4.
  const QStringList names = {"MailCopy", "MailOriginal", "Mail", "mail", ""};
  struct Case {
    const char* text;
    int oldIndex;
    int expected;
  } cases[] = {
      {"MailCopy", 3, 0}, {"MAILORIGINAL", 0, 1}, {"mail", 0, 2},  // first of two equal
      {"Mai", 1, 1},      {"MailCopy ", 4, 4},    {"", 0, 4},     {"FilesystemMove", -1, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GridTextToIndex(QString::fromUtf8(c.text), names, c.oldIndex), c.expected) << c.text;
}

// Each drop-down kind lists the configuration's own names in index order: five distribution types,
// eight condition types and five operators. The condition-match list is
// GetConditionMatchText(true) then (false), since i == 0 comes first. A plain string cell has no
// items.
TEST(GridCells, DropDownListsAreTheConfigurationsNames) {
  consoletest::ConsoleApp console;
  CMasterConfig& config = console.app.m_Config;
  // Builds the expected list from name(0) through name(count - 1), converting each std::string to
  // QString.
  auto names = [](int count, auto name) {
    QStringList list;
    for (int i = 0; i < count; ++i) list << QString::fromStdString(name(i));
    return list;
  };
  EXPECT_EQ(CCustGridWnd::CellItems(Cell::DemoComboCellDistributionType),
            names(5, [&](int i) { return config.GetDistributionTypeName(i); }));
  EXPECT_EQ(CCustGridWnd::CellItems(Cell::DemoComboCellConditionMatch),
            names(2, [&](int i) { return config.GetConditionMatchText(i == 0); }));
  EXPECT_EQ(CCustGridWnd::CellItems(Cell::DemoComboCellConditionType),
            names(8, [&](int i) { return config.GetConditionTypeName(i); }));
  EXPECT_EQ(CCustGridWnd::CellItems(Cell::DemoComboCellOperatorType),
            names(5, [&](int i) { return config.GetOperatorName(i); }));
  EXPECT_EQ(CCustGridWnd::CellItems(Cell::DemoComboCell),
            QStringList({Res(122), Res(123), Res(124)}));
  EXPECT_TRUE(CCustGridWnd::CellItems(Cell::String).isEmpty());
}

// A grid on a page, as the owners place it.
class GridTest : public ::testing::Test {
 protected:
  // Assigning page_ destroys the previous page and, with it, the grid it parents, so a loop may
  // rebuild once per case. The owner id reaches both the page and the grid, and the toggle test
  // shows that only some owners mark the page modified.
  void Build(int owner) {
    page_ = std::make_unique<CExtResizablePropertyPage>(owner, 0);
    grid_ = new CCustGridWnd(page_.get());
    (new QVBoxLayout(page_.get()))->addWidget(grid_);
    grid_->SetOwnerPageId(owner);
    // Each column takes a header resource id, then a width in pixels; column 0 gets header Res(2)
    // and width 200, as the layout test checks.
    grid_->AddColumn(2, 200);
    grid_->AddColumn(3, 60);
    grid_->AddColumn(4, 150);
    for (int row = 0; row < 2; ++row) {
      grid_->InsertGridRow();
      grid_->SetCell(row, 0, Cell::String, QStringLiteral("text%1").arg(row));
      // Row 0 starts unchecked and row 1 checked, so ClickCheck(0) turns a check on and
      // ClickCheck(1) turns one off.
      grid_->SetBoolCell(row, 1, row == 1);
      // Both drop-down cells show Res(6), which the editor test finds at index 1 of the opened
      // list.
      grid_->SetCell(row, 2, Cell::DemoComboCellDistributionType, Res(6));
    }
    grid_->FinishFilling();
    page_->resize(600, 200);
    page_->show();
    // Waits until the window is exposed, so that visualRect and mouse clicks hit laid-out cells.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page_.get()));
  }
  // Opens the in-place editor of a cell (not made the current cell).
  QWidget* Edit(int row, int column) {
    grid_->editItem(grid_->item(row, column));
    // indexWidget returns the editor the view placed over the cell, or null when editItem opened
    // none, as for a read-only cell.
    return grid_->indexWidget(grid_->model()->index(row, column));
  }
  void ClickCheck(int row) {
    // Column 1 is the check-box column; the click goes to the viewport at the cell's centre, as a
    // user's would.
    const QRect cell = grid_->visualRect(grid_->model()->index(row, 1));
    QTest::mouseClick(grid_->viewport(), Qt::LeftButton, {}, cell.center());
  }

  consoletest::ConsoleApp console_;
  std::unique_ptr<CExtResizablePropertyPage> page_;
  CCustGridWnd* grid_ = nullptr;
};

TEST_F(GridTest, LayoutOfEveryGrid) {
  Build(776);
  // GetColumnCount counts only the added columns, three here, although the view holds a fourth,
  // outer one.
  EXPECT_EQ(grid_->GetColumnCount(), 3);
  EXPECT_EQ(grid_->horizontalHeaderItem(0)->text(), Res(2));
  EXPECT_EQ(grid_->columnWidth(0), 200);
  EXPECT_EQ(grid_->columnWidth(3), 14);  // the outer column at the right
  EXPECT_EQ(grid_->verticalHeader()->width(), 14);
  // Rows are 20 pixels high.
  EXPECT_EQ(grid_->rowHeight(1), 20);
  EXPECT_TRUE(grid_->GetCellText(0, 1).isEmpty());  // a check box without text
  // The third row adds a button cell and a read-only drop-down cell before the picture, so the
  // image shows those kinds too.
  grid_->InsertGridRow();
  grid_->SetCell(2, 0, Cell::DemoButtonCellRoutingConditionValuesList, QStringLiteral("x"));
  grid_->SetCellReadOnly(2, 2, true);
  consoletest::SavePicture(page_.get(), "en/grid");
}

// Rows appended and removed in bulk: the rows kept keep their cells (text,
// kind, check box, read-only) and their order, whatever rows go.
TEST_F(GridTest, RowsAppendedAndRemovedAtOnceKeepTheOthersCells) {
  struct Case {
    std::vector<int> removed;
    QStringList left;
  } cases[] = {
      {{}, {"r0", "r1", "r2", "r3", "r4"}},
      {{0}, {"r1", "r2", "r3", "r4"}},
      {{1, 2, 3}, {"r0", "r4"}},
      {{0, 2, 4}, {"r1", "r3"}},
      {{0, 1, 3}, {"r2", "r4"}},
      {{0, 1, 2, 3, 4}, {}},
  };
  // Every case rebuilds the grid, empties it and appends r0 to r4, with odd rows checked and only
  // r3's text cell read-only. Each surviving row's number, read back from its text, tells which
  // check state and lock it must still have. For {0, 2, 4}, r1 and r3 remain, both checked, and
  // only r3 stays read-only.
  for (const Case& c : cases) {
    Build(771);
    grid_->setRowCount(0);
    // AppendGridRows returns the index of the first new row, which is 0 on an empty grid.
    EXPECT_EQ(grid_->AppendGridRows(5), 0);
    for (int row = 0; row < 5; ++row) {
      grid_->SetCell(row, 0, Cell::String, QStringLiteral("r%1").arg(row));
      grid_->SetBoolCell(row, 1, row % 2 == 1);
      if (row == 3) grid_->SetCellReadOnly(row, 0, true);
    }
    grid_->RemoveGridRows(c.removed);
    ASSERT_EQ(grid_->rowCount(), c.left.size());
    for (int row = 0; row < grid_->rowCount(); ++row) {
      const QString text = grid_->GetCellText(row, 0);
      EXPECT_EQ(text, c.left[row]);
      // mid(1) drops the leading 'r', so "r3" gives was = 3.
      const int was = text.mid(1).toInt();
      EXPECT_EQ(grid_->GetCellKind(row, 1), Cell::Bool);
      EXPECT_EQ(grid_->GetCellChecked(row, 1), was % 2 == 1) << text.toStdString();
      EXPECT_EQ(grid_->IsCellReadOnly(row, 0), was == 3) << text.toStdString();
      EXPECT_NE(grid_->verticalHeaderItem(row), nullptr);
      EXPECT_EQ(grid_->item(row, 3)->flags(), Qt::NoItemFlags);  // the outer column
    }
  }
  // The last case removed all five rows, so two appended rows start at 0, one more starts at 2,
  // and three rows result.
  EXPECT_EQ(grid_->AppendGridRows(2), 0);
  EXPECT_EQ(grid_->AppendGridRows(1), 2);
  EXPECT_EQ(grid_->rowCount(), 3);
}

// Owners 776, 777, 765 and 52 mark the page modified on a toggle, while 771 and 775 do not. In
// every case the click changes the check at once and emits cellEditEnd once with row 0 and column
// 1.
TEST_F(GridTest, ToggledCheckBoxEndsInputAndMarksThePageByOwner) {
  struct Case {
    int owner;
    bool marksPage;
  } cases[] = {{776, true}, {777, true}, {765, true}, {52, true}, {771, false}, {775, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.owner);
    Build(c.owner);
    QSignalSpy ended(grid_, &CCustGridWnd::cellEditEnd);
    ClickCheck(0);
    EXPECT_TRUE(grid_->GetCellChecked(0, 1));
    ASSERT_EQ(ended.count(), 1);
    EXPECT_EQ(ended[0][0].toInt(), 0);
    EXPECT_EQ(ended[0][1].toInt(), 1);
    EXPECT_EQ(page_->IsModified(), c.marksPage);
    // Row 1 started checked, so this click clears it and gives the second end-of-input signal.
    ClickCheck(1);
    EXPECT_FALSE(grid_->GetCellChecked(1, 1));
    EXPECT_EQ(ended.count(), 2);
  }
}

// Return in an unchanged text editor still emits cellEditEnd for row 1 and marks the page, since
// owner 777 is one that marks; the text stays text1.
TEST_F(GridTest, LeavingAnEditorEndsInputEvenWithoutChange) {
  Build(777);
  QSignalSpy ended(grid_, &CCustGridWnd::cellEditEnd);
  QWidget* editor = Edit(1, 0);
  ASSERT_NE(editor, nullptr);
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();  // the delegate ends the edit queued
  ASSERT_EQ(ended.count(), 1);
  EXPECT_EQ(ended[0][0].toInt(), 1);
  EXPECT_TRUE(page_->IsModified());
  EXPECT_EQ(grid_->GetCellText(1, 0), QStringLiteral("text1"));

  // The drop-down list starts at the cell's item; a choice ends the input.
  auto* combo = qobject_cast<QComboBox*>(Edit(0, 2));
  ASSERT_NE(combo, nullptr);
  // Index 1 is where the cell's text, Res(6), stands in the distribution-type list.
  EXPECT_EQ(combo->currentIndex(), 1);
  combo->setCurrentIndex(4);
  // setCurrentIndex emits no activated signal, so the test emits it as a user's choice would; the
  // cell then shows Res(9) and input ends a second time.
  emit combo->activated(4);
  EXPECT_EQ(grid_->GetCellText(0, 2), Res(9));
  EXPECT_EQ(ended.count(), 2);

  // Locked and read-only cells get no editor; Escape is no end of input.
  grid_->SetCellReadOnly(1, 2, true);
  // Cell (1, 2) was just made read-only, so editItem opens nothing and Edit returns null.
  EXPECT_EQ(Edit(1, 2), nullptr);
  editor = Edit(0, 0);
  ASSERT_NE(editor, nullptr);
  // Escape cancels the edit; after the queued events run, the count is still 2.
  QTest::keyClick(editor, Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_EQ(ended.count(), 2);
}

// A click 5 pixels inside the right edge of a button cell emits buttonPressed with the row. Once
// the cell is read-only, the same click emits nothing.
TEST_F(GridTest, ButtonCellReportsItsRow) {
  Build(777);
  grid_->SetCell(1, 0, Cell::DemoButtonCellRoutingConditionList, QStringLiteral("2 conditions"));
  QSignalSpy pressed(grid_, &CCustGridWnd::buttonPressed);
  const QRect cell = grid_->visualRect(grid_->model()->index(1, 0));
  QTest::mouseClick(grid_->viewport(), Qt::LeftButton, {},
                    QPoint(cell.right() - 5, cell.center().y()));
  ASSERT_EQ(pressed.count(), 1);
  EXPECT_EQ(pressed[0][0].toInt(), 1);
  grid_->SetCellReadOnly(1, 0, true);
  QTest::mouseClick(grid_->viewport(), Qt::LeftButton, {},
                    QPoint(cell.right() - 5, cell.center().y()));
  EXPECT_EQ(pressed.count(), 1);
}

// CheckMemberAddressEdit compares the typed text with the members' addresses, ignoring case.
// Member 0's own address in another case is kept as shown, with no message and the stored address
// unchanged. Another member's address is refused with message Res(1) and the cell set back. A new
// address replaces member 0's name and address and returns true.
TEST_F(GridTest, MemberAddressEdit) {
  Build(771);
  CAccounts account("Sales");
  for (const char* address : {"anna@example.com", "bert@example.com"}) {
    auto member = std::make_unique<DomainMember>();
    // Name and address start equal, and the checks expect both to follow a change.
    member->m_NAME = member->m_EMAIL = address;
    account.m_Members.push_back(std::move(member));
  }
  consoletest::ScriptedUi ui;
  struct Case {
    const char* typed;
    bool changed;
    const char* shownAfter;
    const char* addressAfter;
    int messages;
  } cases[] = {
      {"ANNA@example.com", false, "ANNA@example.com", "anna@example.com", 0},
      {"Bert@Example.com", false, "anna@example.com", "anna@example.com", 1},
      {"carl@example.com", true, "carl@example.com", "carl@example.com", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    grid_->SetCellText(0, 0, QString::fromUtf8(c.typed));
    EXPECT_EQ(CheckMemberAddressEdit(*grid_, 0, account, ui), c.changed);
    EXPECT_EQ(grid_->GetCellText(0, 0), QString::fromUtf8(c.shownAfter));
    EXPECT_EQ(account.m_Members[0]->m_EMAIL, c.addressAfter);
    EXPECT_EQ(account.m_Members[0]->m_NAME, c.addressAfter);
    // The message count is cumulative, so it stays 1 after the accepted third case.
    EXPECT_EQ(ui.CountOf(consoletest::ScriptedUi::Kind::MessageBox), c.messages);
  }
  // The one message shown is Res(1), from the refused second case.
  EXPECT_EQ(ui.asked.back().text, Res(1));
}

}  // namespace
