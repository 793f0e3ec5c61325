// The members tab of the accounts page: the grid kept in step with the
// domain account's members, the duplicate-address rule, the clean-up on
// save read back from the main file, and the directory import from a real
// slapd.
#include "console/pages/SubDlgAccountsMembers.h"

#include <gtest/gtest.h>
#include <ldap.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <cstdlib>
#include <functional>
#include <memory>

#include "config/ConfigApp.h"
#include "config/MasterConfig.h"
#include "console/AdminConsole.h"
#include "console/ConsoleStart.h"
#include "console/framework/CustGridWnd.h"
#include "console/framework/TreePropSheet.h"
#include "console/framework/UiText.h"
#include "console/pages/SetupdlgAccountsContainer.h"
#include "console/support/ConsoleTestUtil.h"
#include "console/support/ScriptedUi.h"
#include "peers/Process.h"
#include "peers/Slapd.h"

namespace {

using consoletest::Control;
using consoletest::Res;
using consoletest::ScriptedUi;
using Kind = ScriptedUi::Kind;

// The machine's ldap.conf must not steer the import; the tests name the
// server through the library's defaults, as ldap.conf would.
const bool kNoInit = (setenv("LDAPNOINIT", "1", 1), true);

// A check box is clicked half its height in from the top-left corner, where its indicator is, so
// the click toggles it. Other buttons are clicked at their centre.
void Click(QAbstractButton* button) {
  const bool box = qobject_cast<QCheckBox*>(button) != nullptr;
  QTest::mouseClick(button, Qt::LeftButton, {},
                    box ? QPoint(button->height() / 2, button->height() / 2) : QPoint());
}

// The members' addresses in list order, for comparing with the grid rows.
std::vector<std::string> Addresses(const CAccounts& account) {
  std::vector<std::string> out;
  for (const auto& m : account.m_Members) out.push_back(m->m_EMAIL);
  return out;
}

class AccountMembersTest : public ::testing::Test {
 protected:
  // corp is a domain account (m_ISMULTIPLE) for corp.example and lan.example, with two members
  // whose name is their address. It is added first, and Open selects the first child in the tree
  // and checks that the shown account is corp.
  void SetUp() override {
    CMasterConfig& config = console_.app.m_Config;
    config.m_SMTPServers.emplace_back("local", "127.0.0.1", 25, "pm@corp.example", 0, 0, "", "", 0,
                                      1);
    corp_ = config.AddAccount("corp");
    corp_->m_POPHOST = "pop.example.org";
    corp_->m_ISMULTIPLE = 1;
    corp_->m_DEST = "corp.example;lan.example";
    corp_->m_ALLOWANONYMOUS = 1;
    for (const char* address : {"ann@corp.example", "bob@lan.example"}) {
      auto member = std::make_unique<DomainMember>();
      member->m_EMAIL = member->m_NAME = address;
      corp_->m_Members.push_back(std::move(member));
    }
    CAccounts* box = config.AddAccount("box");
    box->m_POPHOST = "pop.example.org";
    box->m_DEST = "ann@corp.example";
  }

  // The console on the accounts page, the domain account's members shown.
  void Open() {
    sheet_ = BuildAdminConsole(console_.app, ui_);
    // Tab 1 is the members tab, and it must be enabled for the selected domain account.
    ASSERT_TRUE(consoletest::ShowAtPage(*sheet_, 769));
    page_ = static_cast<CSetupdlgAccountsContainer*>(sheet_->GetActivePage());
    auto* tree = Control<QTreeWidget>(page_, 1085);
    tree->setCurrentItem(tree->topLevelItem(0)->child(0));
    auto* tabs = Control<QTabWidget>(page_, 1019);
    ASSERT_TRUE(tabs->isTabEnabled(1));
    tabs->setCurrentIndex(1);
    ASSERT_EQ(page_->Members()->GetShownAccount(), corp_);
    // Cleared so that IsModified later reflects only what the test does.
    page_->SetModified(false);
  }

  // Column 0 of this grid holds each member's address.
  CCustGridWnd* Grid() const { return Control<CCustGridWnd>(page_, 1050); }
  QStringList Rows() const {
    QStringList rows;
    for (int r = 0; r < Grid()->rowCount(); ++r) rows << Grid()->GetCellText(r, 0);
    return rows;
  }
  QStringList Expected(const std::vector<std::string>& addresses) const {
    QStringList rows;
    for (const auto& a : addresses) rows << QString::fromStdString(a);
    return rows;
  }

  // Types over a member's cell and ends the input with Enter.
  void Type(int row, const QString& text) {
    // Fails the test when the cell cannot be edited.
    ASSERT_TRUE(consoletest::EnterInCell(Grid(), row, 0, text));
  }

  void Select(std::initializer_list<int> rows) {
    // Replaces any earlier selection with exactly the given rows.
    Grid()->clearSelection();
    for (int row : rows)
      Grid()->selectionModel()->select(Grid()->model()->index(row, 0), QItemSelectionModel::Select);
  }

  consoletest::ConsoleApp console_;
  ScriptedUi ui_;
  std::unique_ptr<TreePropSheet::CTreePropSheet> sheet_;
  CSetupdlgAccountsContainer* page_ = nullptr;
  CAccounts* corp_ = nullptr;
};

TEST_F(AccountMembersTest, GridAndMembersStayInStepAndApplyKeepsOnlyLocalAddresses) {
  Open();
  EXPECT_EQ(Grid()->horizontalHeaderItem(0)->text(), Res(694));
  EXPECT_EQ(Grid()->columnWidth(0), 249);
  EXPECT_EQ(Rows(), Expected(Addresses(*corp_)));
  EXPECT_TRUE(Control<QCheckBox>(page_, 1154)->isChecked());
  EXPECT_FALSE(Control<QCheckBox>(page_, 1155)->isChecked());
  EXPECT_TRUE(Control<QCheckBox>(page_, 1192)->isChecked());
  // The text a new member row holds until an address is typed.
  const std::string placeholder = Res(714).toStdString();

  // One placeholder row at a time.
  Click(Control<QPushButton>(page_, 1131));
  // The second click adds nothing while a placeholder row is still there.
  Click(Control<QPushButton>(page_, 1131));
  EXPECT_EQ(Addresses(*corp_),
            (std::vector<std::string>{"ann@corp.example", "bob@lan.example", placeholder}));
  EXPECT_EQ(Rows(), Expected(Addresses(*corp_)));
  EXPECT_TRUE(page_->IsModified());

  struct Edit {
    int row;
    QString text;
    bool refused;
    std::string after;  // the row's member afterwards
  } edits[] = {
      {2, QStringLiteral("Ann@Corp.Example"), true, placeholder},  // another member's
      {2, QStringLiteral("carl@corp.example"), false, "carl@corp.example"},
      {0, QStringLiteral("ANN@corp.example"), false, "ann@corp.example"},  // its own
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.text.toStdString());
    ui_.asked.clear();
    Type(e.row, e.text);
    EXPECT_EQ(ui_.TextsOf(Kind::MessageBox), e.refused ? QStringList{Res(1)} : QStringList());
    EXPECT_EQ(corp_->m_Members[e.row]->m_EMAIL, e.after);
    EXPECT_EQ(corp_->m_Members[e.row]->m_NAME, e.after);
    EXPECT_EQ(Grid()->GetCellText(e.row, 0), e.refused ? QString::fromStdString(e.after) : e.text);
  }

  // Delete takes the selected rows and their members.
  Select({0, 2});
  Click(Control<QPushButton>(page_, 1133));
  EXPECT_EQ(Addresses(*corp_), (std::vector<std::string>{"bob@lan.example"}));
  EXPECT_EQ(Rows(), Expected(Addresses(*corp_)));

  // What is not one address of the account's domains goes at the save.
  for (const char* typed : {"x@other.test", "dan@corp.example", "a b@corp.example", ""}) {
    Click(Control<QPushButton>(page_, 1131));
    if (*typed) Type(Grid()->rowCount() - 1, QString::fromUtf8(typed));
  }
  // These clicks set m_SENDTOPOSTMASTER and clear m_ADIMPORTONLYPRIMARY, as the saved file shows
  // below.
  Click(Control<QCheckBox>(page_, 1155));
  Click(Control<QCheckBox>(page_, 1192));
  ui_.asked.clear();
  ASSERT_TRUE(sheet_->Apply());
  EXPECT_EQ(
      ui_.TextsOf(Kind::MessageBox),
      QStringList{ResFormat(715, {QStringLiteral("x@other.test, a b@corp.example, ") + Res(714)})});
  EXPECT_EQ(Addresses(*corp_), (std::vector<std::string>{"bob@lan.example", "dan@corp.example"}));
  EXPECT_EQ(Rows(), Expected(Addresses(*corp_)));

  // Reads the main configuration back from the data folder rather than from the live object.
  consoletest::SavedConfig saved(console_.DataFolder());
  ASSERT_TRUE(saved.loaded);
  const CAccounts* read = saved->FindAccountByName("corp");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(Addresses(*read), (std::vector<std::string>{"bob@lan.example", "dan@corp.example"}));
  EXPECT_EQ(read->m_ALLOWANONYMOUS, 1);
  EXPECT_EQ(read->m_SENDTOPOSTMASTER, 1);
  EXPECT_EQ(read->m_ADIMPORTONLYPRIMARY, 0);
}

// A member's cell cleared to nothing keeps its address (D43), however its
// input ends: the member is unchanged and the main file keeps the address.
TEST_F(AccountMembersTest, AClearedCellKeepsItsAddress) {
  Open();
  struct Case {
    const char* how;
    std::function<void()> clear;
  } cases[] = {
      {"Enter", [this] { Type(1, QString()); }},
      {"Apply with the cell being edited",
       [this] {
         Grid()->setCurrentCell(1, 0);
         Grid()->editItem(Grid()->item(1, 0));
         auto* editor =
             qobject_cast<QLineEdit*>(Grid()->indexWidget(Grid()->model()->index(1, 0)));
         ASSERT_NE(editor, nullptr);
         consoletest::Retype(editor, QString());
       }},
  };
  // Both cases run on the same page. The first leaves the members unchanged, so the second starts
  // from the same state. The second leaves the editor open and lets Apply end the edit.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    ui_.asked.clear();
    c.clear();
    ASSERT_TRUE(sheet_->Apply());
    // A cleared cell brings no message.
    EXPECT_TRUE(ui_.asked.empty());
    EXPECT_EQ(Grid()->GetCellText(1, 0), QStringLiteral("bob@lan.example"));
    EXPECT_EQ(Addresses(*corp_), (std::vector<std::string>{"ann@corp.example", "bob@lan.example"}));
    EXPECT_EQ(corp_->m_Members[1]->m_NAME, "bob@lan.example");
    consoletest::SavedConfig saved(console_.DataFolder());
    ASSERT_TRUE(saved.loaded);
    EXPECT_EQ(Addresses(*saved->FindAccountByName("corp")),
              (std::vector<std::string>{"ann@corp.example", "bob@lan.example"}));
  }
}

TEST_F(AccountMembersTest, DeletingTheShownAccountLeavesTheMembersTabEmpty) {
  Open();
  // The delete confirmation is answered Yes.
  ui_.messageAnswers = {UiServices::Answer::Yes};
  page_->OnAccountDelete();
  EXPECT_EQ(page_->Members()->GetShownAccount(), nullptr);
  EXPECT_EQ(Grid()->rowCount(), 0);
  Click(Control<QPushButton>(page_, 1131));  // nothing shown: nothing happens
  EXPECT_EQ(Grid()->rowCount(), 0);
}

// --- display names (D41): a member is its address

struct NamedMember {
  const char* name;
  const char* address;
};
// Non-ASCII, blanks, two of one name, a name that is the address in other
// letter case, a plain one.
const NamedMember kNamedMembers[] = {
    {"J\xc3\xb6rg", "joerg@corp.example"},         {"John Smith", "john@corp.example"},
    {"Max Muster", "max1@corp.example"},            {"Max Muster", "max2@corp.example"},
    {"Dora@Corp.Example", "dora@corp.example"},     {"plain@corp.example", "plain@corp.example"},
};

// The domain account "corp" with those members, each with a link of its
// own, written by the program's writers.
void WriteNamedMembers(const std::string& dataFolder) {
  // Writes both the main file and the links file. Each member's link ends in its own address, so a
  // link that moved to another member would show.
  CConfigApp writer;
  writer.m_strDataFolder = dataFolder;
  CMasterConfig& c = writer.m_Config;
  c.m_SMTPServers.emplace_back("local", "127.0.0.1", 25, "pm@corp.example", 0, 0, "", "", 0, 1);
  CAccounts* corp = c.AddAccount("corp");
  corp->m_POPHOST = "pop.example.org";
  corp->m_ISMULTIPLE = 1;
  corp->m_DEST = "corp.example";
  for (const NamedMember& m : kNamedMembers) {
    auto member = std::make_unique<DomainMember>();
    member->m_NAME = m.name;
    member->m_EMAIL = m.address;
    bvRSSFramework::CFeedSource link;
    link.m_Link = std::string("http://feeds.example/") + m.address;
    link.m_Description = "News";
    link.m_RefreshRate = 1;
    member->m_RSSFeeds.push_back(link);
    corp->m_Members.push_back(std::move(member));
  }
  ASSERT_TRUE(c.SaveConfig());
  ASSERT_TRUE(c.SaveRSSXML());
}

// Every member of "corp" as a start reads both files: "name <address>" and
// its links.
std::vector<std::string> ReloadedMembers(const std::string& dataFolder) {
  CConfigApp reader;
  reader.m_strDataFolder = dataFolder;
  // A fresh CConfigApp reads both files, as a start would.
  EXPECT_TRUE(reader.m_Config.LoadConfig());
  reader.m_Config.ReadRSSXML();
  std::vector<std::string> out;
  const CAccounts* corp = reader.m_Config.FindAccountByName("corp");
  if (!corp) return out;
  // The first line carries the account's postmaster flag, so the ticked box is checked as well.
  out.push_back("sendtopostmaster " + std::to_string(corp->m_SENDTOPOSTMASTER));
  for (const auto& m : corp->m_Members) {
    std::string line = m->m_NAME + " <" + m->m_EMAIL + ">";
    for (const auto& link : m->m_RSSFeeds) line += " " + link.m_Link;
    out.push_back(line);
  }
  return out;
}

// Members tab edits, each in a console of its own on the files the one
// before left, ended by Apply then Cancel or by OK and followed by a
// reload: every member keeps exactly its own links, and only the member
// whose address was edited takes a new name.
TEST(AccountMembersNames, EachMemberKeepsItsNameAndItsOwnLinks) {
  using Members = std::vector<std::string>;
  // The edits pile up in one data folder, and each edit's expect updates now to match.
  Members expected = {"sendtopostmaster 0"};
  for (const NamedMember& m : kNamedMembers)
    expected.push_back(std::string(m.name) + " <" + m.address + "> http://feeds.example/" +
                       m.address);
  struct Edit {
    const char* what;
    std::function<void(CSetupdlgAccountsContainer&)> work;
    std::function<void(Members&)> expect;
  };
  const Edit edits[] = {
      {"a box ticked",
       [](CSetupdlgAccountsContainer& page) { Click(Control<QCheckBox>(&page, 1155)); },
       [](Members& m) { m[0] = "sendtopostmaster 1"; }},
      {"a member added",
       [](CSetupdlgAccountsContainer& page) {
         Click(Control<QPushButton>(&page, 1131));
         auto* grid = Control<CCustGridWnd>(&page, 1050);
         ASSERT_TRUE(consoletest::EnterInCell(grid, grid->rowCount() - 1,
                                              0, QStringLiteral("new@corp.example")));
       },
       [](Members& m) { m.push_back("new@corp.example <new@corp.example>"); }},
      {"an address edited",
       [](CSetupdlgAccountsContainer& page) {
         ASSERT_TRUE(consoletest::EnterInCell(Control<CCustGridWnd>(&page, 1050), 3, 0,
                                              QStringLiteral("max.two@corp.example")));
       },
       [](Members& m) {
         m[4] = "max.two@corp.example <max.two@corp.example> "
                "http://feeds.example/max2@corp.example";
       }},
      {"a member deleted",
       [](CSetupdlgAccountsContainer& page) {
         auto* grid = Control<CCustGridWnd>(&page, 1050);
         grid->clearSelection();
         grid->selectionModel()->select(grid->model()->index(2, 0), QItemSelectionModel::Select);
         Click(Control<QPushButton>(&page, 1133));
       },
       [](Members& m) { m.erase(m.begin() + 3); }},
  };
  // Each way of ending the dialog runs on a fresh folder of its own.
  for (const bool ok : {false, true}) {
    SCOPED_TRACE(ok ? "OK" : "Apply, Cancel");
    testenv::TempDir data;
    const std::string folder = data.path() + "/";
    WriteNamedMembers(folder);
    Members now = expected;
    EXPECT_EQ(ReloadedMembers(folder), now);
    for (const Edit& edit : edits) {
      SCOPED_TRACE(edit.what);
      consoletest::ConsoleApp console;
      console.app.m_strDataFolder = folder;
      ASSERT_TRUE(console.app.m_Config.LoadConfig());
      ScriptedUi ui;
      // The script runs when the console shows its dialog. It drives the members tab and returns
      // the dialog's result.
      ui.dialogScripts.push_back([&](QDialog& dialog) {
        auto& sheet = static_cast<TreePropSheet::CTreePropSheet&>(dialog);
        EXPECT_TRUE(sheet.SetActivePageById(769));
        auto* page = static_cast<CSetupdlgAccountsContainer*>(sheet.GetActivePage());
        auto* tree = Control<QTreeWidget>(page, 1085);
        tree->setCurrentItem(tree->topLevelItem(0)->child(0));
        Control<QTabWidget>(page, 1019)->setCurrentIndex(1);
        edit.work(*page);
        if (ok) {
          sheet.PressOk();
        } else {
          EXPECT_TRUE(sheet.Apply());
          sheet.PressCancel();
        }
        return sheet.result();
      });
      // StartAdminConsole returns 0 once the scripted dialog has ended.
      ASSERT_EQ(StartAdminConsole(console.app, ui), 0);
      edit.expect(now);
      EXPECT_EQ(ReloadedMembers(folder), now);
    }
    // The links file left the deleted member's links with it.
    EXPECT_EQ(testenv::ReadFile(folder + "QuorvexTrovanixRss.xml").find("max1@"),
              std::string::npos);
  }
}

// --- the directory import against slapd

std::string User(const std::string& dn, const std::string& cn,
                 const std::vector<std::string>& attributes) {
  // One LDIF entry: each attribute on its own line and a blank line ending the entry; cn doubles
  // as sn.
  std::string out = "dn: " + dn + "\nobjectClass: user\ncn: " + cn + "\nsn: " + cn + "\n";
  for (const auto& a : attributes) out += a + "\n";
  return out + "\n";
}

peers::Slapd& Directory() {
  // A function-local static, so one slapd is started on first use and serves every import test in
  // the process. Alice has a primary and a second proxy address, Bob's address is in capitals, and
  // Frank's domain is not one of the account's.
  static peers::Slapd server([] {
    const std::string staff = std::string("OU=Staff,") + peers::Slapd::kSuffix;
    return "dn: " + staff + "\nobjectClass: organizationalUnit\nou: Staff\n\n" +
           User("CN=Alice Smith," + staff, "Alice Smith",
                {"mail: alice@corp.example", "proxyAddresses: SMTP:alice@corp.example",
                 "proxyAddresses: smtp:a.smith@corp.example"}) +
           User("CN=Bob Jones," + staff, "Bob Jones",
                {"mail: BOB@lan.example", "proxyAddresses: SMTP:BOB@lan.example"}) +
           User("CN=Frank Other," + staff, "Frank Other",
                {"mail: frank@other.test", "proxyAddresses: SMTP:frank@other.test"});
  }());
  return server;
}

class AccountMembersImportTest : public AccountMembersTest {
 protected:
  void SetUp() override {
    AccountMembersTest::SetUp();
    // Skips the test when slapd could not be started.
    REQUIRE_PEER(Directory().ok(), "slapd: " + Directory().error());
    // A null handle makes this the library-wide default URI. TearDown resets it so that later
    // tests do not reach this server.
    UseServer(Directory().Uri());
    setenv("KRB5CCNAME", (ticketDir_ / "no-ticket").c_str(), 1);  // an anonymous bind
    console_.app.m_Config.m_DomainName = "corp.example";
  }
  void TearDown() override { ldap_set_option(nullptr, LDAP_OPT_URI, nullptr); }
  static void UseServer(const std::string& uri) {
    ASSERT_EQ(ldap_set_option(nullptr, LDAP_OPT_URI, uri.c_str()), LDAP_OPT_SUCCESS);
  }
  testenv::TempDir ticketDir_{false};
};

TEST_F(AccountMembersImportTest, ImportAddsEachNewAddressOnceAndTheGridRuleStillHolds) {
  Open();
  auto* import = Control<QPushButton>(page_, 1049);
  EXPECT_EQ(import->text(), QStringLiteral("Import"));

  // Primary addresses; Bob is a member already, in other letter case.
  Click(import);
  // Bob is skipped as a duplicate despite the letter case. Frank is added even though his domain
  // is not the account's. The new member's name is the directory cn.
  EXPECT_EQ(Addresses(*corp_),
            (std::vector<std::string>{"ann@corp.example", "bob@lan.example", "alice@corp.example",
                                      "frank@other.test"}));
  EXPECT_EQ(corp_->m_Members[2]->m_NAME, "Alice Smith");
  EXPECT_EQ(Rows(), Expected(Addresses(*corp_)));
  EXPECT_TRUE(page_->IsModified());

  // Every proxy address: only Alice's second one is new.
  Click(Control<QCheckBox>(page_, 1192));
  Click(import);
  // The second import finds nothing new, so only one member is added.
  Click(import);
  ASSERT_EQ(corp_->m_Members.size(), 5u);
  EXPECT_EQ(corp_->m_Members[4]->m_EMAIL, "a.smith@corp.example");
  EXPECT_EQ(Rows(), Expected(Addresses(*corp_)));

  // An imported member is refused another member's address.
  Type(4, QStringLiteral("Alice@corp.example"));
  EXPECT_EQ(ui_.TextsOf(Kind::MessageBox), QStringList{Res(1)});
  EXPECT_EQ(Grid()->GetCellText(4, 0), QStringLiteral("a.smith@corp.example"));

  // A server that is down adds nothing but still marks the page.
  UseServer("ldap://127.0.0.1:" + std::to_string(peers::FreePort()) + "/");
  page_->SetModified(false);
  Click(import);
  EXPECT_EQ(corp_->m_Members.size(), 5u);
  EXPECT_TRUE(page_->IsModified());

  ui_.asked.clear();
  ASSERT_TRUE(sheet_->Apply());
  // At Apply Frank's address, outside the account's domains, is dropped and reported.
  EXPECT_EQ(ui_.TextsOf(Kind::MessageBox),
            QStringList{ResFormat(715, {QStringLiteral("frank@other.test")})});
  consoletest::SavedConfig saved(console_.DataFolder());
  ASSERT_TRUE(saved.loaded);
  const CAccounts* read = saved->FindAccountByName("corp");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(Addresses(*read),
            (std::vector<std::string>{"ann@corp.example", "bob@lan.example", "alice@corp.example",
                                      "a.smith@corp.example"}));
  // The primary-only switch was turned off before the save.
  EXPECT_EQ(read->m_ADIMPORTONLYPRIMARY, 0);
}

}  // namespace
