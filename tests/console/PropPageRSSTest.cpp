#include "console/pages/PropPageRSS.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include "config/ConfigApp.h"
#include "config/SMTPConfig.h"
#include "console/dialogs/AddRSSFeedDlg.h"
#include "console/dialogs/RSSDest.h"
#include "console/framework/CustGridWnd.h"
#include "console/framework/TreePropSheet.h"
#include "console/support/ConsoleTestUtil.h"
#include "console/support/ScriptedUi.h"
#include "peers/FeedServer.h"
#include "peers/MailParse.h"
#include "peers/SmtpSink.h"
#include "peers/TestCa.h"
#include "rss/RSSFeedManager.h"

namespace {

using bvRSSFramework::CFeedSource;
using consoletest::Control;
using consoletest::Res;
using consoletest::ScriptedUi;
using Kind = ScriptedUi::Kind;

peers::FeedServer& Server() { return peers::FeedServer::Shared(); }

std::string Rss2(const std::string& title) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\"><channel>"
         "<title>Channel</title><link>http://example.com/</link><description>d</description>"
         "<item><title>" +
         title +
         "</title><link>http://e/1</link><pubDate>Mon, 10 Jun 2024 10:00:00 GMT</pubDate></item>"
         "</channel></rss>\n";
}

// Types into the add-feed dialog and presses OK; the period is the radio
// button `period` (0: keep the preset).
void FillAddFeed(QDialog& dialog, const QString& description, const QString& link, int period = 0) {
  QLineEdit* text = Control<QLineEdit>(&dialog, 335);
  QLineEdit* url = Control<QLineEdit>(&dialog, 1056);
  text->clear();
  url->clear();
  QTest::keyClicks(text, description);
  QTest::keyClicks(url, link);
  if (period) QTest::mouseClick(Control<QRadioButton>(&dialog, period), Qt::LeftButton);
  QTest::mouseClick(Control<QPushButton>(&dialog, 1), Qt::LeftButton);
}

class RssPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CAccounts* single = config().AddAccount("Single");
    single->m_DEST = "ann@example.com";
    single->m_SMTPSERVER = 0;
    CAccounts* domain = config().AddAccount("Domain");
    domain->m_ISMULTIPLE = 1;
    domain->m_DEST = "example.org";
    domain->m_SMTPSERVER = 0;
    auto member = std::make_unique<DomainMember>();
    member->m_NAME = member->m_EMAIL = "bob@example.org";
    domain->m_Members.push_back(std::move(member));

    sheet_ = std::make_unique<TreePropSheet::CTreePropSheet>(ui_);
    sheet_->SetTreeViewMode(true, true, true);
    page_ = static_cast<CPropPageRSS*>(sheet_->AddPage(std::make_unique<CPropPageRSS>(
        config(), console_.app.m_Util, ui_, console_.app.m_arrNewAccountNames)));
    sheet_->Create();
    sheet_->show();
  }

  CMasterConfig& config() { return console_.app.m_Config; }
  CAccounts& account(const char* name) { return *config().FindAccountByName(name); }
  QTreeWidget* tree() { return Control<QTreeWidget>(page_, 1085); }
  CCustGridWnd* grid() { return Control<CCustGridWnd>(page_, 789); }
  void Click(int button) { QTest::mouseClick(Control<QPushButton>(page_, button), Qt::LeftButton); }
  void Select(const char* text) {
    const auto items =
        tree()->findItems(QString::fromUtf8(text), Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(items.size(), 1) << text;
    tree()->setCurrentItem(items.front());
  }
  // "Add New RSS Link" with the dialog filled so; true when it closed with OK.
  bool AddLink(const QString& description, const QString& link, int period = 0) {
    bool accepted = false;
    ui_.dialogScripts.push_back([&](QDialog& dialog) {
      FillAddFeed(dialog, description, link, period);
      accepted = dialog.result() == QDialog::Accepted;
      return dialog.result();
    });
    Click(1053);
    return accepted;
  }
  void AddDest(const char* address) {
    ui_.dialogScripts.push_back([address](QDialog& dialog) {
      QTest::keyClicks(Control<QLineEdit>(&dialog, 324), QString::fromUtf8(address));
      QTest::mouseClick(Control<QPushButton>(&dialog, 1), Qt::LeftButton);
      return dialog.result();
    });
    Click(890);
  }
  QStringList Row(int row) {
    return {grid()->GetCellText(row, 0), grid()->GetCellText(row, 1), grid()->GetCellText(row, 2)};
  }
  static std::vector<std::string> Links(const std::vector<CFeedSource>& list) {
    std::vector<std::string> out;
    for (const CFeedSource& f : list)
      out.push_back(f.m_Description + "|" + f.m_Link + "|" + std::to_string(f.m_RefreshRate));
    return out;
  }

  consoletest::ConsoleApp console_;
  ScriptedUi ui_;
  std::unique_ptr<TreePropSheet::CTreePropSheet> sheet_;
  CPropPageRSS* page_ = nullptr;
};

}  // namespace

TEST_F(RssPageTest, FeedAddedThroughTheDialogIsMailedByTheNextRssPass) {
  REQUIRE_PEER(Server().ok(), "python3 feed server");
  REQUIRE_PEER(peers::SmtpSink::Shared().ok(), "aiosmtpd sink");
  peers::SmtpSink& sink = peers::SmtpSink::Shared();
  sink.Clear();
  config().m_SMTPServers.push_back(CSMTPConfig(
      "local", "127.0.0.1", sink.port(), "postmaster@example.com", 0, AUTH_PLAIN, "", "", 0, 1));
  Server().Put("news.xml", Rss2("Fresh"));
  Server().Put("member.xml", Rss2("ForBob"));

  // A domain account with members takes links only through a member.
  Select("Domain");
  Click(1053);
  EXPECT_EQ(ui_.TextsOf(Kind::MessageBox), QStringList{Res(661)});
  EXPECT_EQ(ui_.CountOf(Kind::Dialog), 0);

  Select("Single");
  const QString url = QString::fromStdString(Server().Url("news.xml"));
  ASSERT_TRUE(AddLink("  News ", "  " + url + "  "));
  EXPECT_EQ(Row(0), (QStringList{"News", url, Res(124)}));
  Select("bob@example.org");
  ASSERT_TRUE(AddLink("Bob", QString::fromStdString(Server().Url("member.xml")), 1058));
  EXPECT_EQ(Links(account("Single").m_RSSFeeds),
            std::vector<std::string>{"News|" + url.toStdString() + "|1"});
  EXPECT_EQ(Links(account("Domain").m_Members[0]->m_RSSFeeds),
            std::vector<std::string>{"Bob|" + Server().Url("member.xml") + "|3"});
  EXPECT_TRUE(page_->IsModified());
  ASSERT_TRUE(sheet_->Apply());

  // The engine reads the files the console wrote and mails the new items.
  CConfigApp engine;
  engine.m_strDataFolder = console_.DataFolder();
  ASSERT_TRUE(engine.m_Config.LoadConfig());
  ASSERT_TRUE(engine.m_Config.ReadRSSXML());
  bvRSSFramework::CRSSFeedManager(engine).UpdateAllFeeds();
  const auto mails = sink.Mails();
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(peers::ParseMailText(mails[0].data)["header.Subject"], "RSS : News: Fresh  ");
  EXPECT_EQ(mails[0].rcptTos, std::vector<std::string>{"ann@example.com"});
  EXPECT_EQ(peers::ParseMailText(mails[1].data)["header.Subject"], "RSS : Bob: ForBob  ");
  EXPECT_EQ(mails[1].rcptTos, std::vector<std::string>{"bob@example.org"});
}

// The links file keeps what the RSS pass mailed through a console save: a
// feed listing its oldest item first, without dates, mails only its new item.
TEST_F(RssPageTest, AConsoleSaveBetweenTwoRssPassesChangesNothingTheSecondMails) {
  REQUIRE_PEER(Server().ok(), "python3 feed server");
  REQUIRE_PEER(peers::SmtpSink::Shared().ok(), "aiosmtpd sink");
  peers::SmtpSink& sink = peers::SmtpSink::Shared();
  config().m_SMTPServers.push_back(CSMTPConfig(
      "local", "127.0.0.1", sink.port(), "postmaster@example.com", 0, AUTH_PLAIN, "", "", 0, 1));
  auto feed = [](int first, int last) {
    std::string x = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>C</title>";
    for (int n = first; n <= last; ++n)
      x += "<item><title>I" + std::to_string(n) + "</title><link>http://e/" + std::to_string(n) +
           "</link></item>";
    return x + "</channel></rss>";
  };
  Server().Put("saved.xml", feed(1, 3));
  Select("Single");
  ASSERT_TRUE(AddLink("News", QString::fromStdString(Server().Url("saved.xml"))));
  ASSERT_TRUE(sheet_->Apply());

  auto pass = [&]() {
    sink.Clear();
    CConfigApp engine;
    engine.m_strDataFolder = console_.DataFolder();
    EXPECT_TRUE(engine.m_Config.LoadConfig());
    EXPECT_TRUE(engine.m_Config.ReadRSSXML());
    bvRSSFramework::CRSSFeedManager(engine).UpdateAllFeeds();
    EXPECT_TRUE(engine.m_Config.SaveRSSXML());
    std::vector<std::string> subjects;
    for (const auto& mail : sink.Mails())
      subjects.push_back(peers::ParseMailText(mail.data)["header.Subject"]);
    return subjects;
  };
  EXPECT_EQ(pass(),
            (std::vector<std::string>{"RSS : News: I1  ", "RSS : News: I2  ", "RSS : News: I3  "}));

  // The console reads the file the pass wrote, as it does at its start, and
  // saves it again with an edited description; the record of what was mailed
  // (the items and the longest document) is saved as the pass wrote it.
  const std::string path = console_.RssFile();
  auto mailed = [&path]() {
    const std::string text = testenv::ReadFile(path);
    const size_t start = text.find("Mailed=\"");
    return start == std::string::npos ? std::string()
                                      : text.substr(start, text.find('"', start + 8) + 1 - start);
  };
  const std::string written = mailed();
  EXPECT_EQ(written.rfind("Mailed=\"#3 ", 0), 0u) << written;
  ASSERT_TRUE(config().ReadRSSXML());
  Select("Domain");
  Select("Single");
  ASSERT_EQ(grid()->rowCount(), 1);
  grid()->SetCellText(0, 0, "Renamed");
  grid()->EndCellInput(0, 0);
  ASSERT_TRUE(sheet_->Apply());
  EXPECT_EQ(mailed(), written);

  Server().Put("saved.xml", feed(2, 4));
  EXPECT_EQ(pass(), std::vector<std::string>{"RSS : Renamed: I4  "});
}

TEST_F(RssPageTest, DialogRefusesWhatIsNoReachableFeed) {
  REQUIRE_PEER(Server().ok(), "python3 feed server");
  Server().Put("atom.xml",
               "<?xml version=\"1.0\"?><feed xmlns=\"http://www.w3.org/2005/Atom\">"
               "<title>A</title></feed>");
  Server().Put("cp1252.xml",
               "<?xml version=\"1.0\" encoding=\"windows-1252\"?><rss><channel>"
               "<title>Caf\xe9 \x80</title></channel></rss>");
  Server().Put("page.html", "<html><body>no feed</body></html>");
  Server().Put("broken.xml", "<rss><channel>");
  struct Case {
    std::string description;
    std::string link;
    unsigned message;  // 0: accepted
  } cases[] = {
      {"Atom", Server().Url("atom.xml"), 0},
      {"1252", Server().Url("cp1252.xml"), 0},
      {"", Server().Url("atom.xml"), 643},
      {"Preset", "http://", 698},
      {"Ftp", "ftp://127.0.0.1/feed.xml", 698},
      {"Missing", Server().Url("status/404"), 698},
      {"NoContent", Server().Url("status/204"), 698},
      {"Html", Server().Url("page.html"), 698},
      {"Broken", Server().Url("broken.xml"), 698},
      {"Big", Server().Url("big/200000"), 698},
      {"Silent", Server().Url("stall/5"), 698},
  };
  for (const Case& c : cases) {
    ui_.asked.clear();
    CAddRSSFeedDlg dialog(ui_);
    dialog.m_Limits.maxBytes = 100000;
    dialog.m_Limits.totalTimeoutMs = 1500;
    dialog.show();
    FillAddFeed(dialog, QString::fromStdString(c.description), QString::fromStdString(c.link));
    if (c.message) {
      EXPECT_NE(dialog.result(), QDialog::Accepted) << c.link;
      EXPECT_EQ(ui_.TextsOf(Kind::MessageBox), QStringList{Res(c.message)}) << c.link;
      EXPECT_TRUE(dialog.isVisible()) << c.link;
    } else {
      EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.link;
      EXPECT_TRUE(ui_.asked.empty()) << c.link;
      EXPECT_EQ(dialog.m_bDaily, 1);
    }
  }
  EXPECT_EQ(Server().Requests().find("feed.xml"), std::string::npos);  // ftp never fetched
}

TEST_F(RssPageTest, DialogTrustsOnlyVerifiedHttps) {
  testenv::TempDir certs(false);
  peers::TestCa ca(certs.path());
  REQUIRE_PEER(ca.ok(), "openssl test CA");
  const auto issued = ca.Issue("localhost");
  const auto untrusted = peers::TestCa::SelfSigned(certs.path(), "untrusted");
  peers::FeedServer good(issued.certFile, issued.keyFile);
  peers::FeedServer bad(untrusted.certFile, untrusted.keyFile);
  REQUIRE_PEER(good.ok() && bad.ok(), "python3 https feed servers");
  ca.TrustForProcess();
  good.Put("feed.xml", Rss2("Secure"));
  bad.Put("feed.xml", Rss2("Secure"));
  CAddRSSFeedDlg dialog(ui_);
  EXPECT_TRUE(dialog.FetchURL(QString::fromStdString(good.Url("feed.xml")), true));
  EXPECT_FALSE(dialog.FetchURL(QString::fromStdString(bad.Url("feed.xml")), true));
}

TEST_F(RssPageTest, DestinationsAreSingleLocalAddressesAndLeaveWithTheirLinks) {
  Select("Single");
  Click(890);
  EXPECT_EQ(ui_.TextsOf(Kind::MessageBox), QStringList{Res(664)});

  struct Case {
    const char* address;
    unsigned message;
  } refused[] = {
      {"BOB@example.org", 1},
      {"ann@example.org;eve@example.org", 663},
      {"ann@example.org eve@example.org", 663},
      {"no address", 663},
      {"ann@elsewhere.example", 662},
  };
  for (const Case& c : refused) {
    ui_.asked.clear();
    Select("Domain");
    AddDest(c.address);
    EXPECT_EQ(ui_.TextsOf(Kind::MessageBox), QStringList{Res(c.message)}) << c.address;
  }
  EXPECT_EQ(account("Domain").m_Members.size(), 1u);
  EXPECT_TRUE(console_.app.m_arrNewAccountNames.empty());

  Select("Domain");
  AddDest("ann@example.org");
  ASSERT_EQ(account("Domain").m_Members.size(), 2u);
  EXPECT_EQ(account("Domain").m_Members[1]->m_EMAIL, "ann@example.org");
  EXPECT_EQ(console_.app.m_arrNewAccountNames, std::vector<std::string>{"Domain"});

  // A member's links go with it, and the accounts page hears of it.
  CFeedSource link;
  link.m_Link = "http://e/feed";
  account("Domain").m_Members[0]->m_RSSFeeds.push_back(link);
  Select("bob@example.org");
  EXPECT_EQ(grid()->rowCount(), 1);
  Click(889);
  ASSERT_EQ(account("Domain").m_Members.size(), 1u);
  EXPECT_EQ(account("Domain").m_Members[0]->m_NAME, "ann@example.org");
  EXPECT_EQ(tree()->findItems("bob@example.org", Qt::MatchExactly | Qt::MatchRecursive).size(), 0);
  EXPECT_EQ(grid()->rowCount(), 0);
  EXPECT_EQ(console_.app.m_arrNewAccountNames, (std::vector<std::string>{"Domain", "Domain"}));
  ASSERT_TRUE(sheet_->Apply());
  CConfigApp reader;
  reader.m_strDataFolder = console_.DataFolder();
  ASSERT_TRUE(reader.m_Config.LoadConfig());
  ASSERT_EQ(reader.m_Config.FindAccountByName("Domain")->m_Members.size(), 1u);
}

TEST_F(RssPageTest, GridEditsDeletesAndTheDeleteKeyReachTheFile) {
  std::vector<CFeedSource>& links = account("Single").m_RSSFeeds;
  for (const char* name : {"a", "b", "c", "d"}) {
    CFeedSource f;
    f.m_Description = name;
    f.m_Link = std::string("http://e/") + name;
    f.m_RefreshRate = 2;
    f.m_LastCheck = std::string("seen ") + name;
    links.push_back(f);
  }
  links[3].m_RefreshRate = 7;
  Select("Single");
  ASSERT_EQ(grid()->rowCount(), 4);
  EXPECT_EQ(Row(0), (QStringList{"a", "http://e/a", Res(122)}));
  EXPECT_EQ(Row(3)[2], "");

  // An edited link keeps its LastCheck; an unknown interval text is hourly.
  grid()->SetCellText(0, 1, "http://e/new");
  grid()->SetCellText(0, 2, Res(124).toUpper());
  grid()->EndCellInput(0, 1);
  grid()->SetCellText(3, 2, "weekly");
  grid()->EndCellInput(3, 2);
  EXPECT_TRUE(page_->IsModified());

  // Delete in a cell being edited deletes no link.
  sheet_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(sheet_.get()));
  grid()->setFocus();
  grid()->setCurrentCell(1, 0);
  grid()->editItem(grid()->item(1, 0));
  QWidget* editor = QApplication::focusWidget();
  ASSERT_TRUE(editor && editor != grid());
  QTest::keyClick(editor, Qt::Key_Delete);
  EXPECT_EQ(grid()->rowCount(), 4);
  EXPECT_EQ(links.size(), 4u);
  QTest::keyClick(editor, Qt::Key_Escape);

  // Rows selected in two ranges, the lower one first, go with their links.
  grid()->clearSelection();
  grid()->setRangeSelected(QTableWidgetSelectionRange(2, 0, 2, 0), true);
  grid()->setRangeSelected(QTableWidgetSelectionRange(1, 0, 1, 1), true);
  Click(1055);
  EXPECT_EQ(Links(links), (std::vector<std::string>{"a|http://e/a|2", "d|http://e/d|7"}));
  EXPECT_EQ(grid()->rowCount(), 2);

  // Delete in the grid itself.
  grid()->setFocus();
  grid()->clearSelection();
  grid()->setRangeSelected(QTableWidgetSelectionRange(1, 0, 1, 0), true);
  QTest::keyClick(grid(), Qt::Key_Delete);
  ASSERT_EQ(grid()->rowCount(), 1);

  ASSERT_TRUE(sheet_->Apply());
  EXPECT_EQ(Links(links), std::vector<std::string>{"a|http://e/new|1"});
  EXPECT_EQ(links[0].m_LastCheck, "seen a");
  CConfigApp reader;
  reader.m_strDataFolder = console_.DataFolder();
  ASSERT_TRUE(reader.m_Config.LoadConfig());
  ASSERT_TRUE(reader.m_Config.ReadRSSXML());
  const auto& read = reader.m_Config.FindAccountByName("Single")->m_RSSFeeds;
  EXPECT_EQ(Links(read), std::vector<std::string>{"a|http://e/new|1"});
  EXPECT_EQ(read[0].m_LastCheck, "seen a");

  // Three empty cells: string 643, the link unchanged.
  ui_.asked.clear();
  grid()->SetCellText(0, 0, "");
  grid()->SetCellText(0, 1, "");
  grid()->SetCellText(0, 2, "");
  grid()->EndCellInput(0, 0);
  ASSERT_TRUE(sheet_->Apply());
  EXPECT_EQ(ui_.TextsOf(Kind::MessageBox), QStringList{Res(643)});
  EXPECT_EQ(Links(links), std::vector<std::string>{"a|http://e/new|1"});
}

// A link typed into the grid gets the add-feed dialog's checks (the same
// function): one the RSS pass could never fetch is refused with the
// dialog's message, and the cell shows the link it had before.
TEST_F(RssPageTest, LinkTypedIntoTheGridIsCheckedAsTheDialogChecksIt) {
  CFeedSource feed;
  feed.m_Description = "a";
  feed.m_Link = "http://e/a";
  feed.m_RefreshRate = 1;
  feed.m_LastCheck = "seen";
  std::vector<CFeedSource>& links = account("Single").m_RSSFeeds;
  links.push_back(feed);
  Select("Single");
  sheet_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(sheet_.get()));
  // Opens the link cell's editor and types `text` over its contents.
  auto type = [this](const char* text) -> QLineEdit* {
    grid()->setFocus();
    grid()->setCurrentCell(0, 1);
    grid()->editItem(grid()->item(0, 1));
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    if (editor) consoletest::Retype(editor, QString::fromUtf8(text));
    return editor;
  };
  const struct {
    const char* typed;
    unsigned message;  // 0: taken
    const char* shown;
  } rows[] = {
      {"", 643, "http://e/a"},
      {"   ", 643, "http://e/a"},
      {"no web address", 698, "http://e/a"},
      {"ftp://e/feed.xml", 698, "http://e/a"},
      {"http://", 698, "http://e/a"},
      {"  https://e/b  ", 0, "https://e/b"},
      {"", 643, "https://e/b"},  // the last link taken comes back
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.typed);
    ui_.asked.clear();
    QLineEdit* editor = type(row.typed);
    ASSERT_TRUE(editor);
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();  // the editor takes Enter through the queue
    EXPECT_EQ(ui_.TextsOf(Kind::MessageBox),
              row.message ? QStringList{Res(row.message)} : QStringList{});
    EXPECT_EQ(Row(0)[1], QString::fromUtf8(row.shown));
  }

  // D38: a cleared link still being typed stops Apply and is never stored.
  ui_.asked.clear();
  ASSERT_TRUE(type(""));
  EXPECT_FALSE(sheet_->Apply());
  EXPECT_EQ(ui_.TextsOf(Kind::MessageBox), QStringList{Res(643)});
  EXPECT_EQ(Row(0)[1], "https://e/b");
  ASSERT_TRUE(sheet_->Apply());
  CConfigApp reader;
  reader.m_strDataFolder = console_.DataFolder();
  ASSERT_TRUE(reader.m_Config.LoadConfig());
  ASSERT_TRUE(reader.m_Config.ReadRSSXML());
  EXPECT_EQ(Links(reader.m_Config.FindAccountByName("Single")->m_RSSFeeds),
            std::vector<std::string>{"a|https://e/b|1"});
  EXPECT_EQ(links[0].m_LastCheck, "seen");
}

namespace {

// A link described and addressed by `name`.
CFeedSource LinkNamed(const std::string& name) {
  CFeedSource link;
  link.m_Description = name;
  link.m_Link = "http://e/" + name;
  link.m_RefreshRate = 1;
  return link;
}

DomainMember* AddMember(CAccounts& account, const std::string& name, const std::string& address) {
  auto member = std::make_unique<DomainMember>();
  member->m_NAME = name;
  member->m_EMAIL = address;
  member->m_RSSFeeds.push_back(LinkNamed(address));
  account.m_Members.push_back(std::move(member));
  return account.m_Members.back().get();
}

}  // namespace

TEST_F(RssPageTest, MemberNamedLikeASingleAccountKeepsItsOwnLinks) {
  for (bool singleFirst : {true, false}) {
    SCOPED_TRACE(singleFirst ? "single account first" : "domain account first");
    config().m_Accounts.clear();
    config().m_nAccounts = 0;
    auto addSingle = [&] {
      CAccounts* single = config().AddAccount("sales@corp.example");
      single->m_DEST = "sales@corp.example";
      single->m_RSSFeeds.push_back(LinkNamed("single"));
    };
    if (singleFirst) addSingle();
    CAccounts* corp = config().AddAccount("corp");
    corp->m_ISMULTIPLE = 1;
    corp->m_DEST = "corp.example";
    DomainMember* member = AddMember(*corp, "sales@corp.example", "sales@corp.example");
    if (!singleFirst) addSingle();
    CAccounts& single = account("sales@corp.example");
    ASSERT_TRUE(sheet_->SetActivePage(page_));  // the tree is built anew

    QTreeWidgetItem* corpItem = tree()->findItems("corp", Qt::MatchRecursive).front();
    tree()->setCurrentItem(corpItem->child(0));
    ASSERT_EQ(grid()->rowCount(), 1);
    EXPECT_EQ(Row(0)[1], "http://e/sales@corp.example");
    grid()->SetCellText(0, 1, "http://e/member-new");
    grid()->EndCellInput(0, 1);
    ASSERT_TRUE(sheet_->Apply());
    EXPECT_EQ(member->m_RSSFeeds[0].m_Link, "http://e/member-new");
    EXPECT_EQ(single.m_RSSFeeds[0].m_Link, "http://e/single");

    tree()->setCurrentItem(tree()->topLevelItem(0)->child(singleFirst ? 0 : 1));
    ASSERT_EQ(grid()->rowCount(), 1);
    EXPECT_EQ(Row(0)[1], "http://e/single");

    CConfigApp reader;
    reader.m_strDataFolder = console_.DataFolder();
    ASSERT_TRUE(reader.m_Config.LoadConfig());
    ASSERT_TRUE(reader.m_Config.ReadRSSXML());
    EXPECT_EQ(Links(reader.m_Config.FindAccountByName("sales@corp.example")->m_RSSFeeds),
              std::vector<std::string>{"single|http://e/single|1"});
  }
}

TEST_F(RssPageTest, DestinationButtonsActOnTheMemberSelectedNotOnItsName) {
  CAccounts& domain = account("Domain");
  DomainMember* first = AddMember(domain, "John Smith", "john@example.org");
  AddMember(domain, "John Smith", "j.smith@example.org");
  // A member whose directory name is the name of an account.
  AddMember(domain, "Single", "single@example.org");
  ASSERT_TRUE(sheet_->SetActivePage(page_));
  QTreeWidgetItem* domainItem = tree()->findItems("Domain", Qt::MatchRecursive).front();

  // "Add Dest" on a member adds nothing, wherever its name points.
  for (int child : {2, 3}) {
    tree()->setCurrentItem(domainItem->child(child));
    Click(890);
  }
  EXPECT_TRUE(ui_.asked.empty());
  EXPECT_EQ(domain.m_Members.size(), 4u);
  EXPECT_EQ(account("Single").m_Members.size(), 0u);

  // The second John Smith shows, and "Delete Dest" takes, his own links.
  tree()->setCurrentItem(domainItem->child(2));
  ASSERT_EQ(grid()->rowCount(), 1);
  EXPECT_EQ(Row(0)[1], "http://e/j.smith@example.org");
  Click(889);
  ASSERT_EQ(domain.m_Members.size(), 3u);
  EXPECT_EQ(domain.m_Members[1].get(), first);
  EXPECT_EQ(Links(first->m_RSSFeeds),
            std::vector<std::string>{"john@example.org|http://e/john@example.org|1"});
  EXPECT_EQ(domainItem->childCount(), 3);
}

// Members who share a display name, in any letter case, show their
// addresses beside it; each shows its own links.
TEST_F(RssPageTest, MembersSharingADisplayNameShowTheirAddresses) {
  CAccounts& domain = account("Domain");
  const struct {
    const char* name;
    const char* address;
    const char* shown;
  } rows[] = {
      {"bob@example.org", "bob@example.org", "bob@example.org"},
      {"Max Muster", "max1@example.org", "Max Muster <max1@example.org>"},
      {"Max Muster", "max2@example.org", "Max Muster <max2@example.org>"},
      {"max muster", "mm@example.org", "max muster <mm@example.org>"},
      {"Anna", "anna@example.org", "Anna"},
      {"Old", "", "Old"},
  };
  domain.m_Members.clear();
  for (const auto& row : rows) AddMember(domain, row.name, row.address);
  ASSERT_TRUE(sheet_->SetActivePage(page_));
  QTreeWidgetItem* domainItem = tree()->findItems("Domain", Qt::MatchRecursive).front();
  ASSERT_EQ(domainItem->childCount(), static_cast<int>(std::size(rows)));
  for (int i = 0; i < domainItem->childCount(); ++i) {
    SCOPED_TRACE(rows[i].shown);
    EXPECT_EQ(domainItem->child(i)->text(0), QString::fromUtf8(rows[i].shown));
    tree()->setCurrentItem(domainItem->child(i));
    ASSERT_EQ(grid()->rowCount(), 1);
    EXPECT_EQ(Row(0)[1], QString::fromUtf8("http://e/") + rows[i].address);
  }
}
