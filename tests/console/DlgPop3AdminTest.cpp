// The mailbox browser against Dovecot: listing, loading and deleting over
// POP3 and IMAP, switching accounts and closing while its worker lists.

#include "console/dialogs/DlgPop3Admin.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLabel>
#include <QTest>
#include <QTreeWidget>
#include <set>

#include "config/Accounts.h"
#include "console/support/ConsoleTestUtil.h"
#include "console/support/ScriptedUi.h"
#include "peers/Dovecot.h"
#include "peers/FakeServer.h"
#include "peers/SilentResolver.h"
#include "platform/FileOps.h"

namespace {

using consoletest::Control;
using consoletest::Res;
using Kind = consoletest::ScriptedUi::Kind;

class DlgPop3AdminTest : public ::testing::Test {
 protected:
  // The test stops when the shared Dovecot peer is unusable, reporting its error. TrustCa is
  // called before any account connects, and the POP timeout is set to 30.
  void SetUp() override {
    dovecot_ = &peers::Dovecot::Shared();
    REQUIRE_PEER(dovecot_->ok(), "dovecot: " + dovecot_->error());
    dovecot_->TrustCa();
    config().m_poptimeout = 30;
  }

  CMasterConfig& config() { return console_.app.m_Config; }

  // An account on Dovecot whose mailbox holds `count` messages with the
  // subjects "<name>-1" ... and the same file names.
  CAccounts& Account(const std::string& name, int serverType, int count) {
    // Each account gets a fresh Dovecot user with password pw, so one test's mail never shows in
    // another's mailbox.
    const std::string user = dovecot_->NewUser("pw");
    for (int i = 1; i <= count; ++i) {
      const std::string id = name + "-" + std::to_string(i);
      // The From header carries an encoded word, which the listing test expects to see decoded.
      EXPECT_TRUE(dovecot_->Seed(user, id,
                                 "From: =?UTF-8?Q?J=C3=BCrgen?= <j@example.org>\r\nSubject: " + id +
                                     "\r\nDate: Fri, 11 Dec 2026 10:00:00 +0000\r\n\r\nHello\r\n",
                                 false));
    }
    CAccounts* account = config().AddAccount(name);
    account->m_SERVERTYPE = serverType;
    // Server types 2 and up use SSL, and the port comes from Dovecot for that type, so types 0 and
    // 3 in the listing test cover one plain and one SSL server.
    account->m_USESSL = serverType >= 2 ? 1 : 0;
    account->m_POPHOST = "localhost";
    account->m_PORT = dovecot_->PortOf(serverType);
    account->m_UID = user;
    account->m_PWD = "pw";
    // Loaded messages land in DataFolder() + name, which the listing test counts.
    account->m_DATADIR = name;
    return *account;
  }

  std::unique_ptr<CDlgPop3Admin> Browser(const std::string& account) {
    auto dialog = std::make_unique<CDlgPop3Admin>(config(), ui_);
    // The controls are built before the account is chosen by name through the combo-box handler.
    dialog->EnsureInitialised();
    dialog->OnSelchangeCmbAccountSelect(false, QString::fromStdString(account), true);
    return dialog;
  }

  // Control 869 is the message list; the checks below read column 0 as the number, 1 as the
  // sender, 2 as the subject, 3 as the size and 4 as the date.
  static QTreeWidget* List(CDlgPop3Admin& d) { return Control<QTreeWidget>(&d, 869); }

  static bool WaitEnd(CDlgPop3Admin& d) {
    // Polls IsListing for up to two minutes; false means the worker was still listing when time
    // ran out.
    return QTest::qWaitFor([&] { return !d.IsListing(); }, 120000);
  }

  static QStringList Column(CDlgPop3Admin& d, int column) {
    QStringList texts;
    for (int i = 0; i < List(d)->topLevelItemCount(); ++i)
      texts << List(d)->topLevelItem(i)->text(column);
    return texts;
  }

  consoletest::ConsoleApp console_;
  consoletest::ScriptedUi ui_;
  peers::Dovecot* dovecot_ = nullptr;
};

// The column headers in either language, none cut short: a column is at
// least as wide as its header.
TEST(DlgPop3AdminHeaders, ReadInTheLanguageAndAreNeverCutShort) {
  const struct {
    UiLanguage language;
    QStringList headers;
  } rows[] = {
      {UiLanguage::English, {"E-Mail", "From", "Subject", "Size", "Date"}},
      {UiLanguage::German, {"E-Mail", "Von", "Betreff", "Größe", "Datum"}},
  };
  // Each language gets a fresh console and dialog, shown so that the header sections have their
  // final sizes.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.headers.join(' ').toStdString());
    consoletest::ConsoleApp console;
    console.SetLanguage(row.language);
    consoletest::ScriptedUi ui;
    CDlgPop3Admin browser(console.app.m_Config, ui);
    browser.EnsureInitialised();
    browser.show();
    const QHeaderView* header = Control<QTreeWidget>(&browser, 869)->header();
    QStringList shown;
    for (int i = 0; i < header->count(); ++i) {
      shown << header->model()->headerData(i, Qt::Horizontal).toString();
      // sectionSizeHint is the width the header text needs, so a size at or above it means the
      // header is not cut.
      EXPECT_GE(header->sectionSize(i), header->sectionSizeHint(i)) << i;
    }
    EXPECT_EQ(shown, row.headers);
  }
}

TEST_F(DlgPop3AdminTest, ListsLoadsAndDeletesOverEachProtocol) {
  // Runs once for type 0 and once for type 3, plain and SSL by Account's rule, with 200 messages
  // each.
  for (int type : {0, 3}) {
    SCOPED_TRACE(type);
    const std::string name = "box" + std::to_string(type);
    CAccounts& account = Account(name, type, 200);
    auto browser = Browser(name);
    browser->StartListing();
    ASSERT_TRUE(WaitEnd(*browser));
    ASSERT_EQ(List(*browser)->topLevelItemCount(), 200);
    EXPECT_TRUE(Control<QLabel>(browser.get(), 1047)->text().startsWith("200 E-Mails, "));
    EXPECT_TRUE(Control<QLabel>(browser.get(), 1052)->text().endsWith(Res(743)));
    QTreeWidgetItem* first = List(*browser)->topLevelItem(0);
    EXPECT_EQ(first->text(0), "1");
    // The encoded sender name is shown decoded.
    EXPECT_EQ(first->text(1), QString::fromUtf8("Jürgen <j@example.org>"));
    EXPECT_TRUE(first->text(3).endsWith(" KB"));
    EXPECT_EQ(first->text(4), "Fri, 11 Dec 2026 10:00:00 +0000");

    // Load two, then delete them.
    std::set<std::string> chosen;
    // Rows 3 and 150 are selected and their subjects kept, so the checks after the delete can
    // confirm that none remains in the list or on the server.
    for (int row : {3, 150}) {
      List(*browser)->topLevelItem(row)->setSelected(true);
      chosen.insert(List(*browser)->topLevelItem(row)->text(2).toStdString());
    }
    browser->OnLoad();
    const std::string folder = console_.DataFolder() + name;
    // Loading writes one file per selected message into the account's folder, two here.
    EXPECT_EQ(platform::ListDirectory(folder).size(), 2u);
    browser->OnDelete();
    EXPECT_EQ(List(*browser)->topLevelItemCount(), 198);
    for (const QString& subject : Column(*browser, 2))
      EXPECT_EQ(chosen.count(subject.toStdString()), 0u);

    browser.reset();  // ends the login: the deletions take effect
    // The seeded ids equal the subjects, so the server's remaining ids can be checked against the
    // chosen subjects directly.
    const std::vector<std::string> left = dovecot_->Messages(account.m_UID);
    EXPECT_EQ(left.size(), 198u);
    for (const std::string& id : left) EXPECT_EQ(chosen.count(id), 0u) << id;
  }
}

TEST_F(DlgPop3AdminTest, SwitchingAccountsMidListingShowsOnlyTheSecond) {
  // With 1000 messages, the first listing is still running once five rows show. Switching to the
  // second account stops it and clears the list.
  Account("first", 1, 1000);
  CAccounts& second = Account("second", 0, 3);
  auto browser = Browser("first");
  browser->StartListing();
  ASSERT_TRUE(QTest::qWaitFor([&] { return List(*browser)->topLevelItemCount() >= 5; }, 60000));
  EXPECT_LT(List(*browser)->topLevelItemCount(), 1000);  // still listing
  browser->OnSelchangeCmbAccountSelect(false, "second", true);
  EXPECT_FALSE(browser->IsListing());
  EXPECT_EQ(List(*browser)->topLevelItemCount(), 0);

  browser->StartListing();
  ASSERT_TRUE(WaitEnd(*browser));
  QTest::qWait(200);  // anything the first listing still posted arrives now
  // Only the second account's three subjects show, so rows the first worker posted late were
  // dropped.
  EXPECT_EQ(Column(*browser, 2), (QStringList{"second-1", "second-2", "second-3"}));

  // A delete acts on the second account only.
  List(*browser)->topLevelItem(0)->setSelected(true);
  browser->OnDelete();
  browser->OnSelchangeCmbAccountSelect(true, QString(), true);  // the root: stops, ends the login
  // The delete removed only second-1, and the first account keeps all 1000 messages.
  EXPECT_EQ(dovecot_->Messages(second.m_UID), (std::vector<std::string>{"second-2", "second-3"}));
  EXPECT_EQ(dovecot_->Messages(config().FindAccountByName("first")->m_UID).size(), 1000u);
}

TEST_F(DlgPop3AdminTest, ClosingOrLeavingWhileAServerStaysSilentEndsPromptly) {
  config().m_poptimeout = 3600;  // only the abort can end these listings
  peers::FakeServer silent;
  // One scripted greeting per connection: the first serves the listing stopped by leaving the
  // page, the second the listing ended by destroying the browser.
  silent.Send("+OK ready\r\n").Silence();
  silent.Send("+OK ready\r\n").Silence();
  ASSERT_TRUE(silent.Start());
  CAccounts* account = config().AddAccount("stall");
  account->m_POPHOST = "127.0.0.1";
  account->m_PORT = silent.port();
  account->m_UID = "u";
  account->m_PWD = "p";

  auto browser = Browser("stall");
  browser->StartListing();
  ASSERT_TRUE(QTest::qWaitFor([&] { return silent.Connections() >= 1; }, 30000));
  // OnKillActive returns true, letting the page be left, and the listing has stopped by the time
  // it returns.
  EXPECT_TRUE(browser->OnKillActive());
  EXPECT_FALSE(browser->IsListing());
  EXPECT_EQ(ui_.CountOf(Kind::MsgBox), 0);  // a stop is no failure to report

  browser->StartListing();
  ASSERT_TRUE(QTest::qWaitFor([&] { return silent.Connections() >= 2; }, 30000));
  // Destroying the browser while the second listing waits on the silent server must return for the
  // test to finish.
  browser.reset();
}

// A server whose name the resolver never answers: closing the browser or
// leaving its page still ends the listing at once, and the stop writes no
// log line per attempt.
TEST_F(DlgPop3AdminTest, LeavingWhileTheResolverIsSilentEndsAtOnce) {
  peers::SilentResolver resolver;
  // The test stops when the silent resolver could not start.
  REQUIRE_PEER(resolver.ok(), "silent resolver: " + resolver.error());
  CAccounts* account = config().AddAccount("unresolved");
  account->m_POPHOST = "mail.silent.test";
  account->m_PORT = 110;
  account->m_UID = "u";
  account->m_PWD = "p";

  auto browser = Browser("unresolved");
  browser->StartListing();
  ASSERT_TRUE(QTest::qWaitFor([&] { return resolver.Queries() > 0; }, 20000));
  EXPECT_TRUE(browser->OnKillActive());
  EXPECT_FALSE(browser->IsListing());
  EXPECT_EQ(resolver.Queries(), 1);  // the resolver still waits for its first answer
  EXPECT_EQ(ui_.CountOf(Kind::MsgBox), 0);

  browser->StartListing();
  // A second listing starts a second lookup before the browser is destroyed.
  ASSERT_TRUE(QTest::qWaitFor([&] { return resolver.Queries() > 1; }, 20000));
  browser.reset();
  // The logs are read only after the browser is gone, so both stops have written their lines.
  const std::string log = testenv::ReadLogs(console_.DataFolder(), "trovanixreceive_");
  // Two lines a connection a stop (the second stop finds two), none a poll.
  EXPECT_LE(testenv::CountOf(log, "Already disconnected"), 6) << log;
}

TEST_F(DlgPop3AdminTest, NothingStartsWithoutAPasswordAndAFailedLoginIsShown) {
  // With an empty password, StartListing starts no worker. With a wrong password, the listing runs
  // and ends, and one message box shows the host, a newline and Res(655), leaving the list empty.
  CAccounts& account = Account("nopw", 0, 1);
  account.m_PWD.clear();
  auto browser = Browser("nopw");
  browser->StartListing();
  EXPECT_FALSE(browser->IsListing());

  account.m_PWD = "wrong";
  browser->StartListing();
  ASSERT_TRUE(WaitEnd(*browser));
  // The short wait lets events queued after the worker ends arrive before the checks.
  QTest::qWait(50);
  EXPECT_EQ(ui_.TextsOf(Kind::MsgBox), QStringList{"localhost\n" + Res(655)});
  EXPECT_EQ(List(*browser)->topLevelItemCount(), 0);
}

}  // namespace
