/*
 * Tests the tree-based property sheet. Captions with "::" separators become nested tree items, and
 * tree selection, keyboard shortcuts and page changes by index or id all keep the shown page and
 * the selected item in step. A page that refuses to be left blocks every one of those routes.
 * Helpers build either a small sheet of TestPage instances or the full admin console, and find the
 * tree by its control id. Each fixture test gets a fresh console app and scripted UI, so language
 * settings and recorded prompts do not carry over between tests.
 */
#include "console/framework/TreePropSheet.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "console/AdminConsole.h"
#include "console/framework/PropPageFrame.h"
#include "console/framework/UiText.h"
#include "console/support/ConsoleTestUtil.h"
#include "console/support/ScriptedUi.h"

namespace {

using consoletest::Control;
using consoletest::Res;
using TreePropSheet::CTreePropSheet;

// A page with one edit field that can refuse to be left.
class TestPage : public CExtResizablePropertyPage {
 public:
  // The dialog id passed here is the id SetActivePageById looks up; SheetOf numbers pages from 1,
  // so id 2 is the page at index 1.
  TestPage(const QString& caption, int dialogId) : CExtResizablePropertyPage(dialogId, 0) {
    SetTitle(caption);
    edit = new QLineEdit(this);
    edit->setObjectName(QStringLiteral("c100"));
    (new QVBoxLayout(this))->addWidget(edit);
  }
  // Every attempt to leave the page lands here, including refused ones; returning false makes the
  // sheet keep this page active and its tree item selected.
  bool OnKillActive() override {
    ++kills;
    return !refuseToLeave;
  }

  QLineEdit* edit;
  bool refuseToLeave = false;
  // Counts each leave attempt, so a test can prove that every navigation route consulted the page.
  int kills = 0;
};

// A tree sheet over test pages with the given captions.
std::unique_ptr<CTreePropSheet> SheetOf(UiServices& ui, const std::vector<QString>& captions) {
  // Width 201 covers the tree plus its 5-pixel separator, so a tree with only short captions ends
  // up 196 pixels wide. The empty-page text is later filled with the caption of a selected branch
  // that has no page.
  auto sheet = std::make_unique<CTreePropSheet>(ui);
  sheet->SetTreeViewMode(true, true, true);
  sheet->SetTreeWidth(201);
  sheet->SetEmptyPageText(Res(2051));
  for (size_t i = 0; i < captions.size(); ++i)
    sheet->AddPage(std::make_unique<TestPage>(captions[i], static_cast<int>(i) + 1));
  return sheet;
}

QTreeWidget* TreeOf(const QWidget* sheet) { return Control<QTreeWidget>(sheet, 32494); }

TestPage* Page(const CTreePropSheet& sheet, int index) {
  // The cast holds only for sheets built by SheetOf, whose pages are all TestPage; admin console
  // pages must not be passed here.
  return static_cast<TestPage*>(sheet.GetPage(index));
}

QTreeWidgetItem* ItemWithText(QTreeWidget* tree, const QString& text) {
  // MatchRecursive also searches child items; with several matches the first one is used, and null
  // means no item has exactly this text.
  const auto found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
  return found.isEmpty() ? nullptr : found.first();
}

void PressCtrl(QWidget* target, Qt::Key key, Qt::KeyboardModifiers more = Qt::NoModifier) {
  // Control is always held; `more` adds Shift for the backward shortcuts.
  QTest::keyClick(target, key, Qt::ControlModifier | more);
}

// Each row gives the input path, the first component SplitPageTreePath returns, and the remainder
// it leaves in the path it was handed. For the C literal "A\\\\\\::B::C" the runtime text has
// three backslashes: the first pair yields one literal backslash and the third escapes the
// separator, giving "A\::B" and the rest "C".
TEST(PageTreePath, SplitsAtTheFirstSeparatorThatIsNotEscaped) {
  struct Row {
    const char* path;
    const char* first;
    const char* rest;
  };
  const Row rows[] = {
      {"Accounts", "Accounts", ""},
      {"Email Configuration::Accounts", "Email Configuration", "Accounts"},
      {"A::B::C", "A", "B::C"},
      {"A\\::B::C", "A::B", "C"},        // one backslash: escaped
      {"A\\\\::B", "A\\", "B"},          // two backslashes: the component ends in one
      {"A\\\\\\::B::C", "A\\::B", "C"},  // three: escaped, "\\" becomes "\"
      {"A\\::B", "A\\::B", ""},          // no separator left: the text as it is
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    QString path = QString::fromUtf8(row.path);
    // The call shortens `path` in place, so the remainder check must come after it.
    EXPECT_EQ(TreePropSheet::SplitPageTreePath(path), QString::fromUtf8(row.first));
    EXPECT_EQ(path, QString::fromUtf8(row.rest));
  }
}

class ConsoleSheetTest : public ::testing::Test {
 protected:
  consoletest::ConsoleApp console_;
  consoletest::ScriptedUi ui_;
};

// Runs the full console in both languages, since the captions, and so the grouping of pages into
// branches, come from translated text.
TEST_F(ConsoleSheetTest, SeventeenCaptionsMakeFourTopLevelItemsInBothLanguages) {
  for (UiLanguage language : {UiLanguage::English, UiLanguage::German}) {
    SCOPED_TRACE(language == UiLanguage::German ? "German" : "English");
    console_.SetLanguage(language);
    auto sheet = BuildAdminConsole(console_.app, ui_);
    ASSERT_TRUE(sheet->Create());
    ASSERT_EQ(sheet->GetPageCount(), 17);
    QTreeWidget* tree = TreeOf(sheet.get());
    ASSERT_NE(tree, nullptr);

    ASSERT_EQ(tree->topLevelItemCount(), 4);
    const QString info = QStringLiteral("Quorvex Trovanix 2008 Info");
    const QStringList tops = {Res(273), Res(282), Res(256), info};
    const int children[] = {4, 2, 7, 1};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(tree->topLevelItem(i)->text(0), tops[i]);
      EXPECT_EQ(tree->topLevelItem(i)->childCount(), children[i]) << i;
    }
    // Items stand for their page by index; the info branch has none.
    for (int page = 0; page < 17; ++page) {
      QTreeWidgetItem* item = sheet->GetPageTreeItem(page);
      ASSERT_NE(item, nullptr) << page;
      // An item shows only the last path component, so a title such as "Email
      // Configuration::Accounts" ends with the item text "Accounts".
      EXPECT_TRUE(sheet->GetPage(page)->GetTitle().endsWith(item->text(0))) << page;
    }
    // Qt::UserRole holds the page index of an item; -1 marks a branch with no page of its own.
    EXPECT_EQ(tree->topLevelItem(3)->data(0, Qt::UserRole).toInt(), -1);
    EXPECT_EQ(sheet->GetPageTreeItem(16)->parent(), tree->topLevelItem(3));

    // The first page is shown; selecting the info branch hides it and shows
    // the empty-branch text with the branch's caption.
    EXPECT_EQ(sheet->GetActiveIndex(), 0);
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0));
    // The selection is changed through the tree widget rather than the sheet API, so this checks
    // that the sheet reacts to the tree's current-item change.
    tree->setCurrentItem(tree->topLevelItem(3));
    EXPECT_TRUE(sheet->GetPage(0)->isHidden());
    // FormatText fills the empty-page text with the caption of the selected branch.
    EXPECT_EQ(sheet->GetFrameControl()->GetMessageText(), FormatText(Res(2051), {info}));
    EXPECT_EQ(sheet->GetFrameControl()->GetCaptionText(), info);

    // A page again: it shows, with its caption and icon in the bar.
    tree->setCurrentItem(sheet->GetPageTreeItem(16));
    EXPECT_EQ(sheet->GetActiveIndex(), 16);
    EXPECT_FALSE(sheet->GetPage(16)->isHidden());
    EXPECT_EQ(sheet->GetFrameControl()->GetCaptionText(), QStringLiteral("Update"));
    EXPECT_FALSE(sheet->GetFrameControl()->GetCaptionIcon().isNull());
  }
}

// Runs in both languages because translated captions change the width the tree needs.
TEST_F(ConsoleSheetTest, TitleButtonsSizesAndColoursAreThoseOfTheConsole) {
  for (UiLanguage language : {UiLanguage::English, UiLanguage::German}) {
    console_.SetLanguage(language);
    auto sheet = BuildAdminConsole(console_.app, ui_);
    sheet->Create();
    sheet->show();
    // Events are processed so that layout and visibility are settled before any geometry is read.
    QApplication::processEvents();
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Quorvex Trovanix 2008 v8.0.1.1060 x86"));
    EXPECT_EQ(Control<QPushButton>(sheet.get(), 1)->text(), Res(686));
    EXPECT_EQ(Control<QPushButton>(sheet.get(), 2)->text(), Res(687));
    EXPECT_EQ(Control<QPushButton>(sheet.get(), 0x3021)->text(), Res(688));
    EXPECT_FALSE(Control<QPushButton>(sheet.get(), 0x3021)->isEnabled());
    EXPECT_EQ(Control(sheet.get(), 9), nullptr);  // no help

    QTreeWidget* tree = TreeOf(sheet.get());
    // At least 201 pixels for the tree pane (the tree and the 5-pixel
    // separator), more when a caption needs it: none is cut short.
    EXPECT_GE(tree->width(), 196);
    EXPECT_FALSE(tree->horizontalScrollBar()->isVisible());
    // The gap between the tree's right edge and the page frame is the 5-pixel separator.
    EXPECT_EQ(sheet->GetFrameControl()->x() - (tree->x() + tree->width()), 5);
    EXPECT_EQ(tree->visualItemRect(tree->topLevelItem(0)).height(), CTreePropSheet::kItemHeight);
    EXPECT_EQ(tree->palette().color(QPalette::Base), QColor(191, 219, 255));
    // Equal minimum and maximum sizes mean the sheet cannot be resized.
    EXPECT_EQ(sheet->minimumSize(), sheet->maximumSize());
  }
}

TEST_F(ConsoleSheetTest, TreeOfShortCaptionsIsTheTreeWidthWide) {
  auto sheet = SheetOf(ui_, {QStringLiteral("One"), QStringLiteral("One::Two")});
  sheet->Create();
  // With only short captions the tree takes exactly the configured width minus the separator.
  EXPECT_EQ(TreeOf(sheet.get())->width(), 201 - 5);
}

TEST_F(ConsoleSheetTest, NavigationKeysWrapAroundAndSkipTheBranchWithoutPage) {
  auto sheet = BuildAdminConsole(console_.app, ui_);
  sheet->Create();
  sheet->show();
  QTreeWidget* tree = TreeOf(sheet.get());

  // Ctrl+Tab walks the pages in tree order, which is page order, and wraps.
  for (int expected = 1; expected <= 17; ++expected) {
    PressCtrl(tree, Qt::Key_Tab);
    // After 17 presses the active page wraps from 16 back to 0. The info branch has no page, so
    // Ctrl+Tab never stops on it.
    EXPECT_EQ(sheet->GetActiveIndex(), expected % 17);
    EXPECT_EQ(tree->currentItem(), sheet->GetPageTreeItem(expected % 17));
  }
  // Backwards from the first page to the last; Shift+Tab arrives as Backtab.
  PressCtrl(tree, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(sheet->GetActiveIndex(), 16);
  PressCtrl(tree, Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(sheet->GetActiveIndex(), 15);
  // PageDown moves forward and PageUp back, with the same wrapping: 15 becomes 16, then 0, then 16
  // again.
  PressCtrl(tree, Qt::Key_PageDown);
  EXPECT_EQ(sheet->GetActiveIndex(), 16);
  PressCtrl(tree, Qt::Key_PageDown);
  EXPECT_EQ(sheet->GetActiveIndex(), 0);
  PressCtrl(tree, Qt::Key_PageUp);
  EXPECT_EQ(sheet->GetActiveIndex(), 16);
}

TEST_F(ConsoleSheetTest, OtherControlKeysReachThePage) {
  auto sheet = SheetOf(ui_, {QStringLiteral("One"), QStringLiteral("Two")});
  sheet->Create();
  sheet->show();
  QLineEdit* edit = Page(*sheet, 0)->edit;
  edit->setText(QStringLiteral("abc"));
  PressCtrl(edit, Qt::Key_A);  // select all, in the field
  // The typed "x" replaces all of "abc", which proves Ctrl+A was handled by the field and not
  // swallowed by the sheet.
  QTest::keyClicks(edit, QStringLiteral("x"));
  EXPECT_EQ(edit->text(), QStringLiteral("x"));
  EXPECT_EQ(sheet->GetActiveIndex(), 0);
  // Ctrl+Tab is taken by the sheet even while focus is in a field on the page.
  PressCtrl(edit, Qt::Key_Tab);  // the sheet's own key, even from a field
  EXPECT_EQ(sheet->GetActiveIndex(), 1);
}

TEST_F(ConsoleSheetTest, EscapedSeparatorStaysInTheCaptionAndBranchesAreShared) {
  auto sheet = SheetOf(
      ui_, {QStringLiteral("A\\::B::C"), QStringLiteral("A::B::D"), QStringLiteral("A::B")});
  sheet->Create();
  QTreeWidget* tree = TreeOf(sheet.get());
  // "A\::B::C" yields the branch "A::B" with the escape removed, holding page C. "A::B::D" and
  // "A::B" share branch A, and item B is page 2 itself, so D hangs below a page item. That leaves
  // two top-level items.
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  QTreeWidgetItem* escaped = tree->topLevelItem(0);
  EXPECT_EQ(escaped->text(0), QStringLiteral("A::B"));
  EXPECT_EQ(escaped->data(0, Qt::UserRole).toInt(), -1);
  ASSERT_EQ(escaped->childCount(), 1);
  EXPECT_EQ(escaped->child(0), sheet->GetPageTreeItem(0));
  EXPECT_EQ(escaped->child(0)->text(0), QStringLiteral("C"));

  // "A::B" is a page of its own and the branch of "A::B::D".
  QTreeWidgetItem* a = tree->topLevelItem(1);
  EXPECT_EQ(a->text(0), QStringLiteral("A"));
  ASSERT_EQ(a->childCount(), 1);
  EXPECT_EQ(a->child(0), sheet->GetPageTreeItem(2));
  ASSERT_EQ(a->child(0)->childCount(), 1);
  EXPECT_EQ(a->child(0)->child(0), sheet->GetPageTreeItem(1));
}

TEST_F(ConsoleSheetTest, PageThatRefusesToBeLeftKeepsTheSelection) {
  auto sheet =
      SheetOf(ui_, {QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Branch::Three")});
  sheet->Create();
  sheet->show();
  QTreeWidget* tree = TreeOf(sheet.get());
  TestPage* one = Page(*sheet, 0);
  one->refuseToLeave = true;

  tree->setCurrentItem(sheet->GetPageTreeItem(1));
  PressCtrl(tree, Qt::Key_Tab);
  tree->setCurrentItem(ItemWithText(tree, QStringLiteral("Branch")));
  EXPECT_FALSE(sheet->SetActivePage(2));
  // Four leave attempts were made, and each was refused: selecting item 1, Ctrl+Tab, selecting the
  // branch, and SetActivePage(2).
  EXPECT_EQ(one->kills, 4);
  EXPECT_EQ(sheet->GetActiveIndex(), 0);
  // After each refusal the tree selection snaps back to the item of the page that stayed active.
  EXPECT_EQ(tree->currentItem(), sheet->GetPageTreeItem(0));
  EXPECT_FALSE(one->isHidden());

  // Once it lets go, the branch without page hides it, and a page shows.
  one->refuseToLeave = false;
  // Now OnKillActive allows leaving, so selecting the pageless branch hides page 0 and shows the
  // empty-branch text.
  tree->setCurrentItem(ItemWithText(tree, QStringLiteral("Branch")));
  EXPECT_TRUE(one->isHidden());
  EXPECT_EQ(sheet->GetFrameControl()->GetMessageText(),
            FormatText(Res(2051), {QStringLiteral("Branch")}));
  tree->setCurrentItem(sheet->GetPageTreeItem(1));
  EXPECT_EQ(sheet->GetActiveIndex(), 1);
  EXPECT_FALSE(Page(*sheet, 1)->isHidden());
}

TEST_F(ConsoleSheetTest, ChangingThePageByIndexOrByIdMovesTheTreeSelection) {
  auto sheet =
      SheetOf(ui_, {QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Two::Three")});
  sheet->Create();
  QTreeWidget* tree = TreeOf(sheet.get());
  EXPECT_TRUE(sheet->SetActivePage(2));
  EXPECT_EQ(tree->currentItem(), sheet->GetPageTreeItem(2));
  EXPECT_EQ(sheet->GetFrameControl()->GetCaptionText(), QStringLiteral("Three"));
  // Ids come from SheetOf, which numbers pages from 1, so id 2 is the page at index 1, "Two".
  EXPECT_TRUE(sheet->SetActivePageById(2));  // page "Two"
  EXPECT_EQ(sheet->GetActiveIndex(), 1);
  EXPECT_EQ(tree->currentItem(), sheet->GetPageTreeItem(1));
}

}  // namespace
