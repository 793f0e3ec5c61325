// The mailbox browser as the accounts page's "POP3 / IMAP Admin" tab, in
// the console's sheet against Dovecot: it follows the tree's selection and
// its listing stops when another account is chosen, the page is left or the
// sheet is closed.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include "config/Accounts.h"
#include "console/AdminConsole.h"
#include "console/dialogs/DlgPop3Admin.h"
#include "console/pages/SetupdlgAccountsContainer.h"
#include "console/support/ConsoleTestUtil.h"
#include "console/support/ScriptedUi.h"
#include "peers/Dovecot.h"

namespace {

using consoletest::Control;

constexpr int kAdminTab = 2;

class AccountsAdminTabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dovecot_ = &peers::Dovecot::Shared();
    REQUIRE_PEER(dovecot_->ok(), "dovecot: " + dovecot_->error());
    dovecot_->TrustCa();
    config().m_poptimeout = 30;
    // Enough messages that a listing is still running when the test acts.
    Account("first", 1, 1000);
    Account("second", 0, 3);
  }

  CMasterConfig& config() { return console_.app.m_Config; }

  // An account on Dovecot whose messages have the subjects "<name>-1" ...
  void Account(const std::string& name, int serverType, int count) {
    const std::string user = dovecot_->NewUser("pw");
    for (int i = 1; i <= count; ++i) {
      const std::string id = name + "-" + std::to_string(i);
      ASSERT_TRUE(dovecot_->Seed(user, id, "Subject: " + id + "\r\n\r\nHello\r\n", false));
    }
    CAccounts* account = config().AddAccount(name);
    account->m_SERVERTYPE = serverType;
    account->m_POPHOST = "localhost";
    account->m_PORT = dovecot_->PortOf(serverType);
    account->m_UID = user;
    account->m_PWD = "pw";
    account->m_DATADIR = name;
  }

  // The console's sheet showing the accounts page, with the account at
  // `row` of the tree selected and the admin tab shown.
  void Open(int row) {
    sheet_ = BuildAdminConsole(console_.app, ui_);
    ASSERT_TRUE(consoletest::ShowAtPage(*sheet_, 769));
    page_ = static_cast<CSetupdlgAccountsContainer*>(sheet_->GetActivePage());
    Select(row);
    Tabs()->setCurrentIndex(kAdminTab);
    ASSERT_EQ(Tabs()->currentWidget(), Browser());
  }

  QTreeWidget* Tree() const { return Control<QTreeWidget>(page_, 1085); }
  QTabWidget* Tabs() const { return Control<QTabWidget>(page_, 1019); }
  CDlgPop3Admin* Browser() const { return page_->MailboxBrowser(); }
  QTreeWidget* List() const { return Control<QTreeWidget>(page_, 869); }

  // Clicks the tree item of account `row`; -1 is the root item.
  void Select(int row) {
    QTreeWidgetItem* root = Tree()->topLevelItem(0);
    QTreeWidgetItem* item = row < 0 ? root : root->child(row);
    QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {},
                      Tree()->visualItemRect(item).center());
    ASSERT_EQ(Tree()->currentItem(), item);
  }

  // Presses Refresh and waits until some rows are shown, not all.
  void ListPartly() {
    QTest::mouseClick(Control<QPushButton>(page_, 840), Qt::LeftButton);
    ASSERT_TRUE(Browser()->IsListing());
    ASSERT_TRUE(QTest::qWaitFor([&] { return List()->topLevelItemCount() >= 5; }, 60000));
    ASSERT_TRUE(Browser()->IsListing());
  }

  QStringList Subjects() const {
    QStringList texts;
    for (int i = 0; i < List()->topLevelItemCount(); ++i) texts << List()->topLevelItem(i)->text(2);
    return texts;
  }

  consoletest::ConsoleApp console_;
  consoletest::ScriptedUi ui_;
  peers::Dovecot* dovecot_ = nullptr;
  std::unique_ptr<TreePropSheet::CTreePropSheet> sheet_;
  CSetupdlgAccountsContainer* page_ = nullptr;
};

TEST_F(AccountsAdminTabTest, ChoosingAnotherAccountStopsTheListingOfTheFirst) {
  ASSERT_NO_FATAL_FAILURE(Open(0));
  EXPECT_TRUE(Browser()->isVisible());
  ASSERT_NO_FATAL_FAILURE(ListPartly());

  ASSERT_NO_FATAL_FAILURE(Select(1));
  EXPECT_FALSE(Browser()->IsListing());
  EXPECT_EQ(List()->topLevelItemCount(), 0);
  EXPECT_EQ(Tabs()->currentIndex(), kAdminTab);

  QTest::mouseClick(Control<QPushButton>(page_, 840), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Browser()->IsListing(); }, 60000));
  QTest::qWait(200);  // anything the first listing still queued would arrive now
  EXPECT_EQ(Subjects(), (QStringList{"second-1", "second-2", "second-3"}));

  // The root item: no account, the tab is disabled and the list hidden.
  ASSERT_NO_FATAL_FAILURE(Select(-1));
  EXPECT_FALSE(Tabs()->isTabEnabled(kAdminTab));
  EXPECT_FALSE(List()->isVisibleTo(Browser()));
  EXPECT_EQ(List()->topLevelItemCount(), 0);
}

TEST_F(AccountsAdminTabTest, LeavingThePageOrClosingTheSheetEndsTheListing) {
  ASSERT_NO_FATAL_FAILURE(Open(0));
  ASSERT_NO_FATAL_FAILURE(ListPartly());
  // Another page: the listing stops, its rows stay.
  ASSERT_TRUE(sheet_->SetActivePage(0));
  ASSERT_NE(sheet_->GetActivePage(), page_);
  EXPECT_FALSE(Browser()->IsListing());
  const int shown = List()->topLevelItemCount();
  EXPECT_GE(shown, 5);
  EXPECT_LT(shown, 1000);

  ASSERT_TRUE(sheet_->SetActivePageById(769));
  ASSERT_NO_FATAL_FAILURE(ListPartly());
  // Escape inside the tab closes the sheet, not the browser.
  QTest::keyClick(List(), Qt::Key_Escape);
  EXPECT_FALSE(sheet_->isVisible());
  EXPECT_FALSE(Browser()->IsListing());
}

}  // namespace
