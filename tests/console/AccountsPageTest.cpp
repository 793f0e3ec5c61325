// The accounts page, its account editor and the account wizard, driven as a
// user would, with the files they write read back; the connection check
// and an engine run against a real Dovecot; passwords typed and used before
// Apply against servers that echo them.
#include "console/pages/SetupdlgAccountsContainer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <memory>
#include <optional>
#include <set>

#include "config/ConfigApp.h"
#include "config/MasterConfig.h"
#include "console/AdminConsole.h"
#include "console/ConsoleStart.h"
#include "console/framework/ElidedComboBox.h"
#include "console/dialogs/DlgPop3Admin.h"
#include "console/framework/TreePropSheet.h"
#include "console/pages/SetupdlgAccounts.h"
#include "console/pages/SetupdlgTest.h"
#include "console/support/ConsoleTestUtil.h"
#include "console/support/ScriptedUi.h"
#include "engine/EngineTestUtil.h"
#include "peers/Dovecot.h"
#include "peers/FakeServer.h"
#include "peers/Process.h"
#include "platform/FileOps.h"
#include "platform/RegistryStore.h"

namespace {

using consoletest::Control;
using consoletest::Res;
using consoletest::ScriptedUi;
using Kind = ScriptedUi::Kind;
using Sheet = CExtResizablePropertySheet;
using Answer = UiServices::Answer;

// Every Dovecot test here uses this one shared instance. Each test makes its own user with
// NewUser, so the mailboxes of different tests stay apart.
peers::Dovecot& Server() { return peers::Dovecot::Shared(); }

// A check box or radio button answers a click on its box or text only.
void Click(QAbstractButton* button) {
  // For a check box or radio button the click lands half the button's height in from its left
  // edge, where the indicator is drawn. A 20-pixel-high box is clicked at (10, 10). Any other
  // button gets QPoint(), which makes QTest click its center.
  const bool box = qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button);
  QTest::mouseClick(button, Qt::LeftButton, {},
                    box ? QPoint(button->height() / 2, button->height() / 2) : QPoint());
}

// Replaces the whole text in one edit, as a paste over a selection does.
void PasteOver(QLineEdit* edit, const QString& text) {
  // Selecting all and inserting replaces the whole value in one edit. The editor then compares the
  // new text as a whole with the stored one. The letter-case rows of the editor test rely on this.
  edit->selectAll();
  edit->insert(text);
}

// The editor checks fields when they lose the focus: typing starts with it.
void Retype(QLineEdit* edit, const QString& text) {
  // The field must hold the focus first, so that moving the focus away later runs the editor's
  // check of that field.
  edit->setFocus();
  consoletest::Retype(edit, text);
}

// Chooses an entry of a drop-down list with the arrow keys, as a user does.
void Choose(QComboBox* list, int index) {
  while (list->currentIndex() < index) QTest::keyClick(list, Qt::Key_Down);
  while (list->currentIndex() > index) QTest::keyClick(list, Qt::Key_Up);
}

// What a user enters in the account wizard.
struct WizardEntry {
  // Empty by default, so every caller sets a name before the wizard's first page can go on.
  QString name;
  QString host = QStringLiteral("pop.example.org");
  // The index chosen in the server type list. The tests show 0 defaulting to port 110, 1 to 143, 2
  // to 995 and 3 to 993.
  int type = 0;
  QString port;  // empty: the type's default
  QString user = QStringLiteral("ann");
  QString password = QStringLiteral("Secret1");
  // When true, the radio button 320 is clicked, and `dest` is then read as a list of domains
  // separated by ';'.
  bool domain = false;
  QString dest = QStringLiteral("ann@corp.example");
  bool byReturn = false;  // Return instead of Next and Finish
};

// Works the wizard through all its pages and presses Finish.
std::function<int(QDialog&)> FillWizard(const WizardEntry& e) {
  // The entry is captured by value, so the script stays valid after the caller's WizardEntry is
  // gone. ScriptedUi runs it when the wizard is shown and passes on the int it returns.
  return [e](QDialog& dialog) {
    auto& wizard = static_cast<Sheet&>(dialog);
    EXPECT_EQ(wizard.windowTitle(), Res(90));
    // Gives a field the focus and types into it key by key, so the wizard's per-key checks, such
    // as enabling Next, run as they would for a user.
    const auto type = [](QLineEdit* edit, const QString& text) {
      edit->setFocus();
      QTest::keyClicks(edit, text);
      return edit;
    };
    // Return goes where a user's key goes: to the widget with the focus.
    if (e.byReturn) {
      // Return only reaches a widget through the focus of the active window, so the wizard is
      // activated and waited for first.
      wizard.activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(&wizard));
    }
    // Either clicks the button or presses Return on whatever holds the focus. For Next it also
    // checks that the wizard moved exactly one page on. Finish closes the wizard, so it gets no
    // page check.
    const auto next = [&](QPushButton* button) {
      if (!e.byReturn) return Click(button);
      const int page = wizard.GetActiveIndex();
      QWidget* focus = QApplication::focusWidget();
      ASSERT_NE(focus, nullptr);
      QTest::keyClick(focus, Qt::Key_Return);
      if (button == wizard.NextButton()) {
        EXPECT_EQ(wizard.GetActiveIndex(), page + 1) << focus->objectName().toStdString();
      }
    };
    // When the wizard opens on page 223, as it does on a first run, Next moves past it before the
    // name field is typed into.
    if (wizard.GetActivePage()->GetDialogId() == 223) Click(wizard.NextButton());
    type(Control<QLineEdit>(&wizard, 370), e.name);
    next(wizard.NextButton());
    type(Control<QLineEdit>(&wizard, 378), e.host);
    // The type is chosen before a port is typed, because choosing a type fills in that type's
    // default port.
    Choose(Control<QComboBox>(&wizard, 887), e.type);
    if (!e.port.isEmpty()) Retype(Control<QLineEdit>(&wizard, 888), e.port);
    next(wizard.NextButton());
    type(Control<QLineEdit>(&wizard, 1097), e.user);
    next(wizard.NextButton());
    type(Control<QLineEdit>(&wizard, 386), e.password);
    type(Control<QLineEdit>(&wizard, 388), e.password);
    next(wizard.NextButton());
    if (e.domain) Click(Control<QRadioButton>(&wizard, 320));
    next(wizard.NextButton());  // nothing to type: Return where the focus went
    type(Control<QLineEdit>(&wizard, 1093), e.dest);
    // Finish becomes usable only once a destination is typed; the refusal test shows it disabled
    // before that.
    EXPECT_TRUE(wizard.FinishButton()->isEnabled());
    next(wizard.FinishButton());
    // The dialog's own result code is returned, so the code that opened the wizard sees an accept
    // or a cancel as it would without a script.
    return wizard.result();
  };
}

// Each test gets a fresh ConsoleApp with its own data folder and a fresh ScriptedUi. Accounts
// added through AddAccount before Open appear in the tree. ReadBack checks what Apply wrote to
// disk.
class AccountsPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Server 0, "relay", is not flagged as the default. Server 1, "local", has 1 as its last
    // argument, which is the default flag. New accounts therefore get m_SMTPSERVER 1, and the
    // editor shows "local".
    console_.app.m_Config.m_SMTPServers.emplace_back("relay", "127.0.0.1", 25, "pm@corp.example", 0,
                                                     0, "", "", 0, 0);
    console_.app.m_Config.m_SMTPServers.emplace_back("local", "127.0.0.1", 2525, "pm@corp.example",
                                                     0, 0, "", "", 0, 1);
  }

  CAccounts* AddAccount(const std::string& name, int domain = 0) {
    // Each field is derived from the name, so "box" gets the host "box.example.org" and the user
    // "box". A domain account gets a domain as its destination instead of an address.
    CAccounts* a = console_.app.m_Config.AddAccount(name);
    a->m_POPHOST = name + ".example.org";
    a->m_UID = name;
    a->m_PWD = "Old-pass";
    a->m_PORT = 110;
    a->m_ISMULTIPLE = domain;
    a->m_DEST = domain ? "corp.example" : "ann@corp.example";
    return a;
  }

  // The console's sheet, showing the accounts page.
  CSetupdlgAccountsContainer* Open() {
    // Assigning a new sheet destroys any earlier one, and with it the page that page_ pointed to.
    // So page_ is taken again from the new sheet.
    sheet_ = BuildAdminConsole(console_.app, ui_);
    EXPECT_TRUE(consoletest::ShowAtPage(*sheet_, 769));
    page_ = static_cast<CSetupdlgAccountsContainer*>(sheet_->GetActivePage());
    return page_;
  }

  // Controls are looked up by their dialog number on the current page_. These helpers must be
  // called only after Open, or after page_ is set by a script.
  QTreeWidget* Tree() const { return Control<QTreeWidget>(page_, 1085); }
  QTabWidget* Tabs() const { return Control<QTabWidget>(page_, 1019); }
  template <class T = QWidget>
  T* Edit(int number) const {
    return Control<T>(page_, number);
  }

  // The tree item of the account, found by the account it stands for.
  QTreeWidgetItem* ItemOf(const CAccounts* account) const {
    // The match uses the CAccounts pointer stored under Qt::UserRole, not the item's text. Two
    // accounts with alike names, or one named like the root, are still told apart. Returns nullptr
    // if the account has no item.
    QTreeWidgetItem* root = Tree()->topLevelItem(0);
    for (int i = 0; i < root->childCount(); ++i)
      if (root->child(i)->data(0, Qt::UserRole).value<CAccounts*>() == account)
        return root->child(i);
    return nullptr;
  }

  void LeftClick(QTreeWidgetItem* item) {
    // visualItemRect gives viewport coordinates, so the click goes to the viewport at the item's
    // center and not to the tree widget itself.
    QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {},
                      Tree()->visualItemRect(item).center());
  }
  // A right click on the item with the menu choice `choice` (-1: none).
  void RightClick(QTreeWidgetItem* item, int choice) {
    // The answer is queued before the click, because the menu is answered by ScriptedUi at the
    // moment the page asks for it. Choice -1 leaves the menu without picking anything.
    ui_.menuAnswers.push_back(choice);
    const QPoint at = Tree()->visualItemRect(item).center();
    QTest::mouseClick(Tree()->viewport(), Qt::RightButton, {}, at);
    // QTest's click bypasses the window system, which would make the
    // context-menu request of it.
    emit Tree()->customContextMenuRequested(at);
  }

  std::unique_ptr<CConfigApp> ReadBack() const {
    // A separate CConfigApp loads from the same data folder, so the values checked are the ones
    // written to disk and not the console's in-memory configuration.
    auto reader = std::make_unique<CConfigApp>();
    reader->m_strDataFolder = console_.DataFolder();
    EXPECT_TRUE(reader->m_Config.LoadConfig());
    return reader;
  }

  consoletest::ConsoleApp console_;
  ScriptedUi ui_;
  std::unique_ptr<TreePropSheet::CTreePropSheet> sheet_;
  // Owned by sheet_ and not valid after sheet_ is reset; tests that build their own console set it
  // to nullptr afterwards.
  CSetupdlgAccountsContainer* page_ = nullptr;
};

TEST_F(AccountsPageTest, WizardCreatesAccountsAsTheEditorAndTheEngineExpect) {
  struct Row {
    WizardEntry entry;
    std::string stored;
    int port;
    std::vector<std::string> domains;
  };
  Row pop3;
  pop3.entry.name = QStringLiteral("Office.Box:1");
  // Dots and colons in the typed name become underscores in both the stored name and the data
  // folder.
  pop3.stored = "Office_Box_1";
  pop3.port = 110;
  Row imap;
  imap.entry.name = QStringLiteral("corp");
  imap.entry.type = 1;
  // The wizard stores the host in lower case, which the check against toLower below relies on.
  imap.entry.host = QStringLiteral("IMAP.Example.org");  // entered in lower case
  imap.entry.domain = true;
  imap.entry.dest = QStringLiteral("corp.example;lan.example");
  imap.stored = "corp";
  imap.port = 143;
  imap.domains = {"corp.example", "lan.example"};
  Row keys;  // Return moves forward on every page, and finishes on the last
  keys.entry.name = QStringLiteral("keys");
  keys.entry.byReturn = true;
  keys.stored = "keys";
  keys.port = 110;

  Open();
  int n = 0;
  // The accounts are created one after another in one sheet, so the n-th wizard adds the n-th
  // account. Each round pushes its script before the right click that opens the wizard.
  for (const Row* row : {&pop3, &imap, &keys}) {
    SCOPED_TRACE(row->stored);
    ui_.dialogScripts.push_back(FillWizard(row->entry));
    RightClick(Tree()->topLevelItem(0), 0);  // "New"
    ASSERT_EQ(console_.app.m_Config.m_nAccounts, ++n);
    const CAccounts& a = *console_.app.m_Config.m_Accounts[n - 1];
    EXPECT_EQ(a.m_sAccountName, row->stored);
    EXPECT_EQ(a.m_DATADIR, row->stored);
    // The stored host must equal the typed host in lower case, "imap.example.org" for the IMAP
    // row.
    EXPECT_EQ(a.m_POPHOST, row->entry.host.toLower().toStdString());
    EXPECT_EQ(a.m_SERVERTYPE, row->entry.type);
    EXPECT_EQ(a.m_PORT, row->port);
    EXPECT_EQ(a.m_UID, "ann");
    EXPECT_EQ(a.m_PWD, "Secret1");
    EXPECT_EQ(a.m_ISMULTIPLE, row->entry.domain ? 1 : 0);
    EXPECT_EQ(a.m_DEST, row->entry.dest.toStdString());
    if (!row->domains.empty()) {
      EXPECT_EQ(a.m_Domains, row->domains);
    }
    // A new account takes the server flagged as default in SetUp, which is index 1.
    EXPECT_EQ(a.m_SMTPSERVER, 1);  // the default server
    // The remaining fields check the defaults the wizard gives every new account, apart from what
    // was typed.
    EXPECT_EQ(a.m_LEAVEMAIL, 0);
    EXPECT_EQ(a.m_USESCHEDULEDDELETING, 0);
    EXPECT_EQ(a.m_SCHEDULEDDELETINGDAYS, 3);
    EXPECT_EQ(a.m_ALLOWANONYMOUS, 1);
    EXPECT_EQ(a.m_SENDTOPOSTMASTER, 1);
    EXPECT_EQ(a.m_PULL, 0);
    EXPECT_EQ(a.m_ADIMPORTONLYPRIMARY, 1);
    // The new account is selected and shown; Members only for a domain.
    EXPECT_EQ(Tree()->currentItem(), ItemOf(&a));
    EXPECT_EQ(Tree()->currentItem()->text(0), QString::fromStdString(row->stored));
    EXPECT_EQ(page_->Editor()->GetShownAccount(), &a);
    EXPECT_EQ(Edit<QLineEdit>(346)->text(), QString::fromStdString(a.m_POPHOST));
    EXPECT_EQ(Tabs()->isTabEnabled(1), row->entry.domain);
    // The page stays modified until Apply, which writes all three accounts at once.
    EXPECT_TRUE(page_->IsModified());
  }
  ASSERT_TRUE(sheet_->Apply());
  auto reader = ReadBack();
  ASSERT_EQ(reader->m_Config.m_nAccounts, 3);
  // Index 1 is the IMAP domain account. Its destination "corp.example;lan.example" must come back
  // split into two domains.
  const CAccounts& b = *reader->m_Config.m_Accounts[1];
  EXPECT_EQ(b.m_sAccountName, "corp");
  EXPECT_EQ(b.m_SERVERTYPE, 1);
  EXPECT_EQ(b.m_PORT, 143);
  EXPECT_EQ(b.m_PWD, "Secret1");
  EXPECT_EQ(b.m_ISMULTIPLE, 1);
  EXPECT_EQ(b.m_Domains, imap.domains);
  EXPECT_EQ(reader->m_Config.m_Accounts[0]->m_DATADIR, "Office_Box_1");
}

TEST_F(AccountsPageTest, WizardRefusesBadNamesSharedFoldersAndBadPasswords) {
  // Existing accounts for the folder clashes: "box" and "A:b" against "Box" and "a_b", and "a.b"
  // against "a_b".
  AddAccount("Box");
  AddAccount("a_b");
  Open();
  struct Row {
    const char* name;
    unsigned message;  // 0: accepted
  };
  // Each row pairs a typed name with the one message box it must produce; 0 means the wizard moves
  // on with no message. Names that clash with an existing data folder get 638, the others in the
  // table get 639.
  const Row names[] = {
      {":", 639},   {"1abc", 639},   {"-x", 639},
      {"a b", 639}, {"box", 638},    {"a.b", 638},  // would share the folder "a_b"
      {"A:b", 638}, {"Accounts", 0},
  };
  for (const Row& row : names) {
    SCOPED_TRACE(row.name);
    ui_.asked.clear();
    bool moved = false;
    // The script captures `row` and `moved` by reference. This is sound only because OnAccountNew
    // runs the wizard to its end before the loop goes on.
    ui_.dialogScripts.push_back([&](QDialog& dialog) {
      auto& wizard = static_cast<Sheet&>(dialog);
      // Without a first run the wizard opens straight on the name page, 137, with Back disabled
      // and Next disabled until something is typed.
      EXPECT_EQ(wizard.GetActivePage()->GetDialogId(), 137);
      EXPECT_FALSE(wizard.BackButton()->isEnabled());
      EXPECT_FALSE(wizard.NextButton()->isEnabled());
      QTest::keyClicks(Control<QLineEdit>(&wizard, 370), QString::fromUtf8(row.name));
      EXPECT_FALSE(wizard.BackButton()->isEnabled());
      EXPECT_TRUE(wizard.NextButton()->isEnabled());
      Click(wizard.NextButton());
      // Reaching page 228 means the name was accepted. Cancelling afterwards keeps any account
      // from being added.
      moved = wizard.GetActivePage()->GetDialogId() == 228;
      wizard.PressCancel();
      return wizard.result();
    });
    page_->OnAccountNew();
    EXPECT_EQ(moved, row.message == 0);
    EXPECT_EQ(ui_.TextsOf(Kind::MessageBox),
              row.message ? QStringList{Res(row.message)} : QStringList{});
  }
  // None of the cancelled wizards added an account, so only the two from the start remain.
  EXPECT_EQ(console_.app.m_Config.m_nAccounts, 2);

  // Server, password and destination pages.
  ui_.asked.clear();
  ui_.dialogScripts.push_back([](QDialog& dialog) {
    auto& wizard = static_cast<Sheet&>(dialog);
    QTest::keyClicks(Control<QLineEdit>(&wizard, 370), QStringLiteral("new"));
    Click(wizard.NextButton());
    auto* port = Control<QLineEdit>(&wizard, 888);
    EXPECT_EQ(port->text(), QStringLiteral("110"));
    EXPECT_TRUE(wizard.BackButton()->isEnabled());
    // The server page starts with the type's default port, 110, but with Next disabled until a
    // host is typed.
    EXPECT_FALSE(wizard.NextButton()->isEnabled());  // no host yet
    QTest::keyClicks(Control<QLineEdit>(&wizard, 378), QStringLiteral("h"));
    EXPECT_TRUE(wizard.NextButton()->isEnabled());
    // Choosing type 2 replaces the port with that type's default, 995. Typing 1995 afterwards
    // overrides it.
    Choose(Control<QComboBox>(&wizard, 887), 2);
    EXPECT_EQ(port->text(), QStringLiteral("995"));
    Retype(port, QStringLiteral("1995"));
    Click(wizard.NextButton());
    QTest::keyClicks(Control<QLineEdit>(&wizard, 1097), QStringLiteral("u"));
    Click(wizard.NextButton());
    auto* password = Control<QLineEdit>(&wizard, 386);
    auto* confirm = Control<QLineEdit>(&wizard, 388);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(confirm->echoMode(), QLineEdit::Password);
    QTest::keyClicks(password, QStringLiteral("Secret"));
    EXPECT_FALSE(wizard.NextButton()->isEnabled());
    // "Secret" and "secret" differ in letter case only. They must count as different, so the
    // wizard stays on page 233, shows its first message and clears both fields.
    QTest::keyClicks(confirm, QStringLiteral("secret"));  // differs in letter case only
    Click(wizard.NextButton());
    EXPECT_EQ(wizard.GetActivePage()->GetDialogId(), 233);
    EXPECT_TRUE(password->text().isEmpty());
    EXPECT_TRUE(confirm->text().isEmpty());
    // A password with a blank is refused with a second message, but, unlike a mismatch, the typed
    // text stays in the fields.
    QTest::keyClicks(password, QStringLiteral("with blank"));
    QTest::keyClicks(confirm, QStringLiteral("with blank"));
    Click(wizard.NextButton());
    EXPECT_EQ(wizard.GetActivePage()->GetDialogId(), 233);
    EXPECT_EQ(password->text(), QStringLiteral("with blank"));
    // A letter above ASCII is no invalid character.
    for (QLineEdit* edit : {password, confirm}) {
      // Each field gets "p" typed and the rest inserted directly, so the non-ASCII letter does not
      // depend on key events.
      Retype(edit, QStringLiteral("p"));
      edit->insert(QString::fromUtf8("\xc3\xa4ss"));
    }
    Click(wizard.NextButton());
    // Radio button 318 is checked by default, so Next goes on without choosing anything.
    EXPECT_TRUE(Control<QRadioButton>(&wizard, 318)->isChecked());
    Click(wizard.NextButton());
    EXPECT_TRUE(wizard.FinishButton()->isVisible());
    EXPECT_FALSE(wizard.FinishButton()->isEnabled());
    QTest::keyClicks(Control<QLineEdit>(&wizard, 1093), QStringLiteral("u@corp.example"));
    Click(wizard.FinishButton());
    return wizard.result();
  });
  page_->OnAccountNew();
  // Exactly the two refusals, in order: first the mismatch, then the blank.
  EXPECT_EQ(ui_.TextsOf(Kind::MessageBox), (QStringList{Res(640), Res(641)}));
  ASSERT_EQ(console_.app.m_Config.m_nAccounts, 3);
  const CAccounts& a = *console_.app.m_Config.m_Accounts[2];
  EXPECT_EQ(a.m_SERVERTYPE, 2);
  EXPECT_EQ(a.m_PORT, 1995);
  // The stored password keeps the typed non-ASCII letter as UTF-8 bytes.
  EXPECT_EQ(a.m_PWD, "p\xc3\xa4ss");
}

TEST_F(AccountsPageTest, FirstRunStartsTheWizardWithItsWelcomePage) {
  // With m_bNoConfig set, opening the console starts the SMTP wizard and then the account wizard.
  // The scripts are consumed in that order.
  console_.app.m_bNoConfig = 1;
  // With no SMTP server configured and the SMTP wizard cancelled, there is no default server for
  // the new account.
  console_.app.m_Config.m_SMTPServers.clear();
  ui_.dialogScripts.push_back([](QDialog& dialog) {  // the SMTP wizard
    static_cast<Sheet&>(dialog).PressCancel();
    return dialog.result();
  });
  WizardEntry entry;
  entry.name = QStringLiteral("first");
  ui_.dialogScripts.push_back([entry](QDialog& dialog) {
    auto& wizard = static_cast<Sheet&>(dialog);
    EXPECT_EQ(wizard.GetActivePage()->GetDialogId(), 223);
    EXPECT_FALSE(wizard.BackButton()->isEnabled());
    EXPECT_TRUE(wizard.NextButton()->isEnabled());
    Click(wizard.NextButton());
    // After the welcome page, Back is disabled, so the user cannot return to it.
    EXPECT_FALSE(wizard.BackButton()->isEnabled());  // no way back to the welcome
    return FillWizard(entry)(dialog);
  });
  Open();
  ASSERT_EQ(console_.app.m_Config.m_nAccounts, 1);
  // With no server at all, the account gets -1 and not an index.
  EXPECT_EQ(console_.app.m_Config.m_Accounts[0]->m_SMTPSERVER, -1);  // no default server
  // The first run's flag is cleared once an account exists.
  EXPECT_EQ(console_.app.m_bNoConfig, 0);
  EXPECT_EQ(Tree()->currentItem()->text(0), QStringLiteral("first"));
}

TEST_F(AccountsPageTest, EditorShowsTheAccountAndApplyWritesTheChanges) {
  AddAccount("box");
  Open();
  EXPECT_EQ(page_->Editor()->GetShownAccount(), console_.app.m_Config.m_Accounts[0].get());
  EXPECT_EQ(Edit<QLineEdit>(386)->echoMode(), QLineEdit::Password);
  // The editor shows the default server "local" for an account created with AddAccount.
  EXPECT_EQ(Edit<QComboBox>(1189)->currentText(), QStringLiteral("local"));

  // Letter case: host and port do not count, user name and password do.
  struct Row {
    int control;
    const char* text;
    bool modifies;
  };
  // For each row, `modifies` says whether the letter-case-only change to that field counts as a
  // change.
  const Row rows[] = {{346, "BOX.example.org", false},
                      {334, "110", false},
                      {1097, "BOX", true},
                      {386, "OLD-PASS", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.control);
    // Showing the account again reloads the stored values, so each row starts from an unmodified
    // editor.
    page_->Editor()->ShowAccountControls(console_.app.m_Config.m_Accounts[0].get());
    auto* edit = Edit<QLineEdit>(row.control);
    PasteOver(edit, QString::fromUtf8(row.text));
    EXPECT_EQ(page_->Editor()->IsModified(), row.modifies);
  }

  page_->Editor()->ShowAccountControls(console_.app.m_Config.m_Accounts[0].get());
  Retype(Edit<QLineEdit>(346), QStringLiteral("imap.example.net"));
  // Type 3 fills in its default port, 993. After Apply, the stored account also has m_USESSL 1.
  Choose(Edit<QComboBox>(872), 3);
  EXPECT_EQ(Edit<QLineEdit>(334)->text(), QStringLiteral("993"));
  Retype(Edit<QLineEdit>(334), QStringLiteral("10993"));
  Retype(Edit<QLineEdit>(386), QStringLiteral("New-pass"));
  // Checking box 352 enables box 1021. Checking that too enables the day count in 1023, which is
  // read back as m_SCHEDULEDDELETINGDAYS 7.
  Click(Edit<QCheckBox>(352));
  EXPECT_TRUE(Edit<QCheckBox>(1021)->isEnabled());
  Click(Edit<QCheckBox>(1021));
  Retype(Edit<QLineEdit>(1023), QStringLiteral("7"));
  // Index 0 picks "relay", which is read back as m_SMTPSERVER 0.
  Choose(Edit<QComboBox>(1189), 0);
  EXPECT_TRUE(page_->IsModified());
  ASSERT_TRUE(sheet_->Apply());

  auto reader = ReadBack();
  ASSERT_EQ(reader->m_Config.m_nAccounts, 1);
  const CAccounts& a = *reader->m_Config.m_Accounts[0];
  EXPECT_EQ(a.m_POPHOST, "imap.example.net");
  EXPECT_EQ(a.m_SERVERTYPE, 3);
  EXPECT_EQ(a.m_USESSL, 1);
  EXPECT_EQ(a.m_PORT, 10993);
  EXPECT_EQ(a.m_PWD, "New-pass");
  EXPECT_EQ(a.m_LEAVEMAIL, 1);
  EXPECT_EQ(a.m_USESCHEDULEDDELETING, 1);
  EXPECT_EQ(a.m_SCHEDULEDDELETINGDAYS, 7);
  EXPECT_EQ(a.m_SMTPSERVER, 0);
  EXPECT_EQ(a.m_DATADIR, "box");

  // A password with a blank, or none, is refused when the field is left.
  for (const char* bad : {"with blank", ""}) {
    SCOPED_TRACE(bad);
    ui_.asked.clear();
    Retype(Edit<QLineEdit>(386), QString::fromUtf8(bad));
    // Moving the focus to the host field and processing events runs the password field's focus-out
    // check.
    Edit<QLineEdit>(346)->setFocus();
    QApplication::processEvents();
    // The refused value is replaced by the last accepted password, "New-pass", and not stored.
    EXPECT_EQ(ui_.TextsOf(Kind::MessageBox), QStringList{Res(641)});
    EXPECT_EQ(Edit<QLineEdit>(386)->text(), QStringLiteral("New-pass"));
  }
}

// A long SMTP server name does not widen the editor at the tree's cost: the
// "use this SMTP server" list shows it elided, the accounts keep their names.
TEST_F(AccountsPageTest, LongServerNamesDoNotSqueezeTheAccountTree) {
  // 30 + 8 × 11 + 12 = 130 characters, far wider than the combo box.
  const QString longName = QStringLiteral("smtp-relay-of-the-head-office.") +
                           QString(QStringLiteral("department.")).repeated(8) +
                           QStringLiteral("corp.example");
  const struct {
    const char* name;
    QString server;
    bool elided;
  } rows[] = {{"short", QStringLiteral("relay"), false}, {"long", longName, true}};
  // Set by the first row. The long-name row must leave the tree exactly as wide as the short-name
  // row did.
  std::optional<int> treeWidth;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto& servers = console_.app.m_Config.m_SMTPServers;
    servers.clear();
    // Each row has exactly one server, flagged as default, so the editor's list shows that name.
    servers.emplace_back(row.server.toStdString(), "127.0.0.1", 25, "pm@corp.example", 0, 0, "", "",
                         0, 1);
    AddAccount("Sales-Mailbox");
    Open();
    auto* list = Edit<CElidedComboBox>(1189);
    ASSERT_TRUE(list);
    // currentText holds the full name; only ShownText is elided.
    ASSERT_EQ(list->currentText(), row.server);
    // Names wider than the tree would give it a scroll bar.
    EXPECT_EQ(consoletest::TextProblems(sheet_.get()), std::vector<std::string>{});
    EXPECT_GE(Tree()->width(), 150);
    if (!treeWidth) treeWidth = Tree()->width();
    EXPECT_EQ(Tree()->width(), *treeWidth);
    const QString shown = list->ShownText();
    // An elided text ends with U+2026, the ellipsis character; a name that fits is shown
    // unchanged.
    EXPECT_EQ(shown.endsWith(QChar(0x2026)), row.elided) << shown.toStdString();
    // Without its trailing ellipsis, the shown text is a prefix of the full name.
    EXPECT_TRUE(row.server.startsWith(shown.chopped(row.elided ? 1 : 0)));
    EXPECT_LT(list->fontMetrics().horizontalAdvance(shown), list->width());
    // The sheet and the accounts are dropped so the next row builds the same single account on a
    // fresh sheet. m_nAccounts is kept in step by hand.
    sheet_.reset();
    console_.app.m_Config.m_Accounts.clear();
    console_.app.m_Config.m_nAccounts = 0;
  }
}

// The editor shows the server an account has now and writes back only a
// server picked in it: after the SMTP page deleted a server and renumbered
// the accounts, and for an account that follows the default server (-1).
TEST_F(AccountsPageTest, AnAccountKeepsItsServerUnlessOneIsPicked) {
  auto& servers = console_.app.m_Config.m_SMTPServers;
  servers.clear();
  // Server C is flagged as default, index 2 before the deletion.
  for (const char* name : {"A", "B", "C"})
    servers.emplace_back(name, "127.0.0.1", 25, "pm@corp.example", 0, 0, "", "", 0,
                         std::string(name) == "C");
  // `before` and `after` are the m_SMTPSERVER values on entry and as read back. `shown` is the
  // name the editor lists after A is deleted from the SMTP page.
  struct Row {
    const char* name;
    int before;
    QString shown;  // after A was deleted
    int pick;       // the line picked, -1 none
    int after;
  } rows[] = {
      {"onb", 1, "B", -1, 0},     // renumbered with B
      {"ona", 0, "C", -1, -1},    // its server is gone: the default
      {"dflt", -1, "C", -1, -1},  // follows the default server
      {"onc", 2, "C", -1, 1},    {"picks", -1, "C", 0, 0},
  };
  std::vector<CAccounts*> accounts;
  for (const Row& r : rows) {
    accounts.push_back(AddAccount(r.name));
    accounts.back()->m_SMTPSERVER = r.before;
  }
  Open();
  // Showing "onb" (server 1, "B") before the deletion makes the editor hold an account across the
  // SMTP page's change.
  LeftClick(ItemOf(accounts[0]));
  EXPECT_EQ(Edit<QComboBox>(1189)->currentText(), QStringLiteral("B"));

  ASSERT_TRUE(sheet_->SetActivePageById(263));
  CExtResizablePropertyPage* smtp = sheet_->GetActivePage();
  // Row 0 is A. Button 1186 removes it, which makes B index 0 and C index 1.
  Control<QListWidget>(smtp, 1184)->setCurrentRow(0);
  QTest::mouseClick(Control<QPushButton>(smtp, 1186), Qt::LeftButton);
  ASSERT_EQ(servers.size(), 2u);
  ASSERT_TRUE(sheet_->SetActivePageById(769));

  // The account shown before is shown again as it is now.
  for (size_t i = 0; i < accounts.size(); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.name);
    // Account 0 is still shown from before, so it needs no click; it must show B as it stands now.
    if (i > 0) LeftClick(ItemOf(accounts[i]));
    ASSERT_EQ(page_->Editor()->GetShownAccount(), accounts[i]);
    EXPECT_EQ(Edit<QComboBox>(1189)->count(), 2);
    EXPECT_EQ(Edit<QComboBox>(1189)->currentText(), r.shown);
    // Every account gets a changed host, so each is written back by Apply. That way an unpicked
    // server keeps its renumbered value rather than being left untouched.
    Retype(Edit<QLineEdit>(346), QStringLiteral("new.example.org"));
    if (r.pick >= 0) Choose(Edit<QComboBox>(1189), r.pick);
  }
  ASSERT_TRUE(sheet_->Apply());

  auto reader = ReadBack();
  ASSERT_EQ(reader->m_Config.m_nAccounts, static_cast<int>(accounts.size()));
  for (size_t i = 0; i < accounts.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(reader->m_Config.m_Accounts[i]->m_POPHOST, "new.example.org");
    // For example, "onb" goes from 1 to 0 with B's move, "ona" loses A and falls back to -1, and
    // "picks" stores the line it picked, 0.
    EXPECT_EQ(reader->m_Config.m_Accounts[i]->m_SMTPSERVER, rows[i].after);
  }
}

TEST_F(AccountsPageTest, TreeFindsAccountsByIdentityAndDeletesOnYes) {
  // An account named "Accounts" and set up as a domain, to prove the tree tells it from its root
  // item by identity.
  CAccounts* named = AddAccount("Accounts", 1);
  CAccounts* konten = AddAccount("Konten");
  Open();
  // After Open, the editor shows Konten.
  EXPECT_EQ(page_->Editor()->GetShownAccount(), konten);

  // An account named like the root is an account.
  LeftClick(ItemOf(named));
  EXPECT_EQ(page_->Editor()->GetShownAccount(), named);
  EXPECT_TRUE(Edit(346)->isVisibleTo(page_));
  EXPECT_TRUE(Tabs()->isTabEnabled(0));
  EXPECT_TRUE(Tabs()->isTabEnabled(1));  // a domain account
  Retype(Edit<QLineEdit>(346), QStringLiteral("changed.example.org"));

  // Selecting the root hides the editor and disables all three tabs. The changed host was saved
  // into the account when its item was left.
  LeftClick(Tree()->topLevelItem(0));
  EXPECT_FALSE(Edit(346)->isVisibleTo(page_));
  for (int tab = 0; tab < 3; ++tab) EXPECT_FALSE(Tabs()->isTabEnabled(tab));
  EXPECT_EQ(named->m_POPHOST, "changed.example.org");  // saved on leaving it

  // After a right click without a choice the selection is not taken until
  // the next left click.
  LeftClick(ItemOf(konten));
  RightClick(ItemOf(named), -1);
  QTest::keyClick(Tree(), Qt::Key_Up);
  EXPECT_EQ(page_->Editor()->GetShownAccount(), konten);
  LeftClick(ItemOf(konten));
  EXPECT_EQ(page_->Editor()->GetShownAccount(), konten);
  // Choosing "Domain account" opens the Members tab before anything is saved.
  EXPECT_FALSE(Tabs()->isTabEnabled(1));
  // Radio button 320 enables the Members tab and its label at once, yet the account's m_ISMULTIPLE
  // stays 0 until the editor saves.
  Click(Edit<QRadioButton>(320));
  EXPECT_TRUE(Tabs()->isTabEnabled(1));
  EXPECT_EQ(Edit<QLabel>(409)->text(), Res(768));
  EXPECT_EQ(konten->m_ISMULTIPLE, 0);
  Click(Edit<QRadioButton>(318));
  EXPECT_FALSE(Tabs()->isTabEnabled(1));

  // Delete, answered No, then Yes.
  LeftClick(ItemOf(named));
  ui_.messageAnswers = {Answer::No};
  // Menu choice 0 on an account asks message 143 first. The No answer leaves both accounts.
  RightClick(ItemOf(named), 0);
  EXPECT_EQ(ui_.TextsOf(Kind::MessageBox), QStringList{Res(143)});
  EXPECT_EQ(console_.app.m_Config.m_nAccounts, 2);
  EXPECT_EQ(page_->Editor()->GetShownAccount(), named);  // the ignored selection
  // Cleared, so that the IsModified check after the Yes proves the deletion itself marks the page
  // modified.
  page_->SetModified(false);
  ui_.messageAnswers = {Answer::Yes};
  RightClick(ItemOf(named), 0);
  ASSERT_EQ(console_.app.m_Config.m_nAccounts, 1);
  EXPECT_EQ(console_.app.m_Config.m_Accounts[0].get(), konten);
  // After the deletion the root item is selected and the editor shows no account.
  EXPECT_EQ(Tree()->currentItem(), Tree()->topLevelItem(0));
  EXPECT_EQ(Tree()->topLevelItem(0)->childCount(), 1);
  EXPECT_EQ(page_->Editor()->GetShownAccount(), nullptr);
  EXPECT_TRUE(page_->IsModified());
  ASSERT_TRUE(sheet_->Apply());
  auto reader = ReadBack();
  ASSERT_EQ(reader->m_Config.m_nAccounts, 1);
  EXPECT_EQ(reader->m_Config.m_Accounts[0]->m_sAccountName, "Konten");
}

// Two accounts whose names give one element name in the links file, each
// with a feed of its own; the main file as the program writes it (both
// called "Info_Box" then) or holding "Info Box" as an encoded name. One is
// deleted, Apply, Cancel: the console opened again shows the other with
// exactly its own links. Deleting the last account takes the links file.
TEST_F(AccountsPageTest, DeletingAnAccountLeavesTheOtherExactlyItsOwnLinks) {
  struct Row {
    bool encodedName;
    std::vector<std::string> accounts;
    size_t deleted;
    std::vector<std::string> expected;  // "name: links" of the console opened again
  };
  // Each row gives the accounts written, which one is deleted, and the only "name: links" lines
  // the reopened console may show. The last row deletes the only account.
  const std::vector<Row> rows = {
      {false,
       {"Info Box", "Info_Box"},
       0,
       {"Info_Box: http://feeds.example/Info_Box?token=Info_Box"}},
      {false,
       {"Info Box", "Info_Box"},
       1,
       {"Info_Box: http://feeds.example/Info_Box?token=Info Box"}},
      {true,
       {"Info Box", "Info_Box"},
       0,
       {"Info_Box: http://feeds.example/Info_Box?token=Info_Box"}},
      {true,
       {"Info Box", "Info_Box"},
       1,
       {"Info_Box: http://feeds.example/Info_Box?token=Info Box"}},
      {false, {"Info_Box"}, 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.deleted) + (row.encodedName ? " encoded" : ""));
    // Each row writes into a fresh folder of its own, so no files from an earlier row are read.
    testenv::TempDir data;
    const std::string folder = data.path() + "/";
    {
      CConfigApp writer;
      writer.m_strDataFolder = folder;
      for (const std::string& name : row.accounts) {
        CAccounts* a = writer.m_Config.AddAccount(name);
        a->m_DEST = "ann@corp.example";
        bvRSSFramework::CFeedSource link;
        link.m_Link = "http://feeds.example/Info_Box?token=" + name;
        link.m_RefreshRate = 1;
        a->m_RSSFeeds.push_back(link);
      }
      ASSERT_TRUE(writer.m_Config.SaveConfig());
      ASSERT_TRUE(writer.m_Config.SaveRSSXML());
    }
    if (row.encodedName) {
      // The first <Info_Box> element and its closing tag are renamed to the encoded form. 10 and
      // 11 are the lengths of "<Info_Box>" and "</Info_Box>".
      std::string main = testenv::ReadFile(folder + "QuorvexTrovanix.xml");
      const size_t first = main.find("<Info_Box>");
      ASSERT_NE(first, std::string::npos);
      main.replace(first, 10, "<Info_x0020_Box>");
      const size_t end = main.find("</Info_Box>");
      main.replace(end, 11, "</Info_x0020_Box>");
      testenv::WriteFile(folder + "QuorvexTrovanix.xml", main);
    }
    {
      consoletest::ConsoleApp console;
      console.app.m_strDataFolder = folder;
      ASSERT_TRUE(console.app.m_Config.LoadConfig());
      ASSERT_EQ(console.app.m_Config.m_nAccounts, static_cast<int>(row.accounts.size()));
      // The fixture's ui_ is used here because RightClick queues its menu answer in ui_.
      ScriptedUi& ui = ui_;
      ui.dialogScripts.push_back([&](QDialog& dialog) {
        auto& sheet = static_cast<TreePropSheet::CTreePropSheet&>(dialog);
        EXPECT_TRUE(sheet.SetActivePageById(769));
        // Setting page_ lets Tree() and RightClick work inside this console's sheet.
        page_ = static_cast<CSetupdlgAccountsContainer*>(sheet.GetActivePage());
        ui.messageAnswers = {Answer::Yes};
        RightClick(Tree()->topLevelItem(0)->child(static_cast<int>(row.deleted)), 0);
        EXPECT_EQ(console.app.m_Config.m_nAccounts, static_cast<int>(row.accounts.size()) - 1);
        EXPECT_TRUE(sheet.Apply());
        sheet.PressCancel();
        return sheet.result();
      });
      // The script deletes the row, applies and cancels. Apply has already written, so Cancel only
      // closes.
      ASSERT_EQ(StartAdminConsole(console.app, ui), 0);
      // The sheet no longer exists, so page_ must not keep pointing into it.
      page_ = nullptr;
    }
    // A third application loads what was written and opens the console once, only so it reads the
    // files as a console would.
    consoletest::ConsoleApp again;
    again.app.m_strDataFolder = folder;
    ASSERT_TRUE(again.app.m_Config.LoadConfig());
    ScriptedUi ui;
    ui.dialogScripts.push_back([](QDialog& dialog) {
      auto& sheet = static_cast<TreePropSheet::CTreePropSheet&>(dialog);
      sheet.PressCancel();
      return sheet.result();
    });
    ASSERT_EQ(StartAdminConsole(again.app, ui), 0);
    std::vector<std::string> shown;
    for (int i = 0; i < again.app.m_Config.m_nAccounts; ++i) {
      const CAccounts& a = *again.app.m_Config.GetAccount(i);
      std::string line = a.m_sAccountName + ":";
      for (const auto& link : a.m_RSSFeeds) line += " " + link.m_Link;
      shown.push_back(line);
    }
    EXPECT_EQ(shown, row.expected);
    // Deleting the last account also removes the links file.
    if (row.expected.empty()) {
      EXPECT_FALSE(platform::PathExists(folder + "QuorvexTrovanixRss.xml"));
    }
  }
}

// The links file lags the main file: "Info Box" was deleted and another
// "Info Box" added (both written "Info_Box" by the main file). The console
// gives the deleted one's feed to nobody and keeps it in the file whether it
// saves on OK or on the accounts page's Apply after a login was changed;
// opened again, every account shows exactly its own links.
TEST_F(AccountsPageTest, LinksOfNobodyStayInTheFileAndEveryAccountKeepsItsOwn) {
  const std::string folder = console_.DataFolder();
  const std::string file = folder + "QuorvexTrovanixRss.xml";
  const std::string deletedFeed = "http://feeds.example/Info_Box?token=Deleted-Info-61";
  // Both passes share the fixture's data folder. Each pass writes all files again before the
  // console opens them.
  for (const bool changeLogin : {false, true}) {
    SCOPED_TRACE(changeLogin ? "Apply after a login change" : "OK");
    {
      CConfigApp writer;
      writer.m_strDataFolder = folder;
      for (const char* name : {"Info Box", "Info_Box", "Post"}) {
        CAccounts* a = writer.m_Config.AddAccount(name);
        a->m_UID = name;
        a->m_DEST = "ann@corp.example";
        bvRSSFramework::CFeedSource link;
        link.m_Link = name == std::string("Info Box") ? deletedFeed
                                                      : std::string("http://feeds.example/") + name;
        link.m_RefreshRate = 1;
        a->m_RSSFeeds.push_back(link);
      }
      ASSERT_TRUE(writer.m_Config.SaveConfig());
      ASSERT_TRUE(writer.m_Config.SaveRSSXML());
      // The first "Info Box" is removed and a new "Info Box" with user "new" is added. Only the
      // main file is saved again, so the links file still holds the removed account's feed.
      writer.m_Config.m_Accounts.erase(writer.m_Config.m_Accounts.begin());
      --writer.m_Config.m_nAccounts;
      writer.m_Config.AddAccount("Info Box")->m_UID = "new";
      ASSERT_TRUE(writer.m_Config.SaveConfig());
    }
    {
      consoletest::ConsoleApp console;
      console.app.m_strDataFolder = folder;
      ASSERT_TRUE(console.app.m_Config.LoadConfig());
      ScriptedUi ui;
      ui.dialogScripts.push_back([&](QDialog& dialog) {
        auto& sheet = static_cast<TreePropSheet::CTreePropSheet&>(dialog);
        if (!changeLogin) {
          sheet.PressOk();
          return sheet.result();
        }
        EXPECT_TRUE(sheet.SetActivePageById(769));
        page_ = static_cast<CSetupdlgAccountsContainer*>(sheet.GetActivePage());
        // After loading, child 1 is "Post". The login change marks the accounts page for saving on
        // Apply.
        LeftClick(Tree()->topLevelItem(0)->child(1));
        EXPECT_EQ(page_->Editor()->GetShownAccount()->m_sAccountName, "Post");
        Retype(Edit<QLineEdit>(1097), QStringLiteral("post-new"));
        EXPECT_TRUE(sheet.Apply());
        sheet.PressCancel();
        return sheet.result();
      });
      ASSERT_EQ(StartAdminConsole(console.app, ui), 0);
      page_ = nullptr;
    }
    // Neither OK nor Apply may drop the feed that no longer belongs to any account.
    EXPECT_NE(testenv::ReadFile(file).find(deletedFeed), std::string::npos)
        << testenv::ReadFile(file);
    CConfigApp again;
    again.m_strDataFolder = folder;
    ASSERT_TRUE(again.m_Config.LoadConfig());
    again.m_Config.ReadRSSXML();
    std::vector<std::string> shown;
    for (int i = 0; i < again.m_Config.m_nAccounts; ++i) {
      const CAccounts& a = *again.m_Config.GetAccount(i);
      std::string line = a.m_sAccountName + " " + a.m_UID + ":";
      for (const auto& link : a.m_RSSFeeds) line += " " + link.m_Link;
      shown.push_back(line);
    }
    // The new "Info Box", stored as "Info_Box" with user "new", must come back without the removed
    // account's feed.
    EXPECT_EQ(shown,
              (std::vector<std::string>{"Info_Box Info_Box: http://feeds.example/Info_Box",
                                        std::string("Post ") + (changeLogin ? "post-new" : "Post") +
                                            ": http://feeds.example/Post",
                                        "Info_Box new:"}));
  }
}

// A port is 1-65535 (D42): the editor and the wizard refuse anything else
// with a message, connect to nothing with it and store nothing of it.
TEST_F(AccountsPageTest, PortsOutsideOneTo65535AreRefused) {
  peers::FakeServer server;  // a POP3 server that takes any login
  // A POP3 script that accepts any login and QUIT. A single connection would be counted in
  // Connections below.
  server.Send("+OK ready\r\n")
      .ReadLine()
      .Send("+OK\r\n")
      .ReadLine()
      .Send("+OK\r\n")
      .ReadLine()
      .Send("+OK bye\r\n");
  ASSERT_TRUE(server.Start());
  // A free port with nothing listening on it, stored as the account's port.
  const int closed = peers::FreePort();
  CAccounts* box = AddAccount("box");
  box->m_POPHOST = "127.0.0.1";
  box->m_PORT = closed;
  // The first value is the fake server's port plus 65536. If a server listens on 40000, this is
  // 105536, which would reach that server if cut to 16 bits. "7o000" holds a letter.
  const QStringList refused = {QString::number(server.port() + 65536), QStringLiteral("0"),
                               QStringLiteral("65536"), QStringLiteral("7o000"), QString()};
  Open();
  for (const QString& typed : refused) {
    SCOPED_TRACE(typed.toStdString());
    ui_.asked.clear();
    Retype(Edit<QLineEdit>(334), typed);
    Click(Edit<QPushButton>(892));  // the connection check
    // Each refused port gives message 2342 and then the check's own message for the account. The
    // field is reset to the stored port.
    EXPECT_EQ(ui_.TextsOf(Kind::MessageBox),
              (QStringList{Res(2342), QStringLiteral("box : ") + Res(665)}));
    EXPECT_EQ(Edit<QLineEdit>(334)->text(), QString::number(closed));
    Retype(Edit<QLineEdit>(334), typed);
    // Apply fails too and leaves the stored port unchanged.
    EXPECT_FALSE(sheet_->Apply());
    EXPECT_EQ(box->m_PORT, closed);
  }
  // No refused value led to a connection to the fake server.
  EXPECT_EQ(server.Connections(), 0);

  // The wizard stays on the server page until the port is one.
  ui_.asked.clear();
  ui_.dialogScripts.push_back([&](QDialog& dialog) {
    auto& wizard = static_cast<Sheet&>(dialog);
    QTest::keyClicks(Control<QLineEdit>(&wizard, 370), QStringLiteral("fresh"));
    Click(wizard.NextButton());
    QTest::keyClicks(Control<QLineEdit>(&wizard, 378), QStringLiteral("pop.example.org"));
    for (const QString& typed : refused) {
      // An empty port keeps Next disabled, so there is nothing to press and no message.
      if (typed.isEmpty()) continue;  // Next waits for a port
      Retype(Control<QLineEdit>(&wizard, 888), typed);
      Click(wizard.NextButton());
      EXPECT_EQ(wizard.GetActivePage()->GetDialogId(), 228) << typed.toStdString();
    }
    Retype(Control<QLineEdit>(&wizard, 888), QStringLiteral("65535"));
    Click(wizard.NextButton());
    // 65535, the top of the range, is accepted and leads to page 231.
    EXPECT_EQ(wizard.GetActivePage()->GetDialogId(), 231);
    Click(wizard.CancelButton());
    return wizard.result();
  });
  page_->OnAccountNew();
  // One 2342 for each of the four non-empty refused values.
  EXPECT_EQ(ui_.TextsOf(Kind::MessageBox), QStringList(refused.size() - 1, Res(2342)));
  WizardEntry entry;
  entry.name = QStringLiteral("edge");
  entry.port = QStringLiteral("65535");
  ui_.dialogScripts.push_back(FillWizard(entry));
  page_->OnAccountNew();
  ASSERT_EQ(console_.app.m_Config.m_nAccounts, 2);
  EXPECT_EQ(console_.app.m_Config.m_Accounts[1]->m_PORT, 65535);
}

class AccountsDovecotTest : public AccountsPageTest {
 protected:
  void SetUp() override {
    AccountsPageTest::SetUp();
    // The tests below need the shared Dovecot to be usable; otherwise its error is reported.
    REQUIRE_PEER(Server().ok(), "dovecot: " + Server().error());
    Server().TrustCa();
    // A short POP timeout keeps a failed check from holding a test for long.
    console_.app.m_Config.m_poptimeout = 10;
  }
};

TEST_F(AccountsDovecotTest, ConnectionCheckUsesTypedValuesInTheEditorAndStoredOnesInTheMenu) {
  const std::string user = Server().NewUser("secret");
  CAccounts* a = AddAccount("box");
  // The account is pointed at Dovecot with the wrong password, "wrong", as its stored one.
  enginetest::FetchFromDovecot(*a, Server(), 3, user, "wrong");
  Open();
  Click(Edit<QPushButton>(892));
  Retype(Edit<QLineEdit>(386), QStringLiteral("secret"));
  // With the stored password the check gives 665; with the typed right one it gives 666.
  Click(Edit<QPushButton>(892));
  const QString box = QStringLiteral("box : ");
  EXPECT_EQ(ui_.TextsOf(Kind::MessageBox), (QStringList{box + Res(665), box + Res(666)}));
  EXPECT_EQ(a->m_PWD, "wrong");  // not saved by the check

  ui_.asked.clear();
  // Menu choice 1 checks with the stored password. Before Apply it still gives 665. After clicking
  // the item and Apply, the typed password is stored and the same choice gives 666.
  RightClick(ItemOf(a), 1);
  LeftClick(ItemOf(a));
  sheet_->Apply();
  RightClick(ItemOf(a), 1);
  EXPECT_EQ(ui_.TextsOf(Kind::MessageBox), (QStringList{box + Res(665), box + Res(666)}));
}

TEST_F(AccountsDovecotTest, TheEngineFetchesTheAccountTheConsoleCreated) {
  const std::string user = Server().NewUser("secret");
  ASSERT_TRUE(Server().Seed(user, "m001",
                            "From: Ann <ann@ext.example>\r\nTo: bob@corp.example\r\n"
                            "Subject: hello\r\n\r\nbody\r\n"));
  // With the database off, a fetched message is written as a file in the account's folder, as the
  // count at the end expects.
  console_.app.m_Config.m_UseDatabase = 0;
  WizardEntry entry;
  entry.name = QStringLiteral("Fetched.Box");
  entry.host = QStringLiteral("localhost");
  entry.type = 2;
  entry.port = QString::number(Server().pop3sPort());
  entry.user = QString::fromStdString(user);
  entry.password = QStringLiteral("secret");
  ui_.dialogScripts.push_back(FillWizard(entry));
  Open();
  page_->OnAccountNew();
  ASSERT_EQ(console_.app.m_Config.m_nAccounts, 1);
  ASSERT_TRUE(sheet_->Apply());
  // The data folder is stored under the app's registry key, where the engine started next looks
  // for its configuration.
  ASSERT_TRUE(platform::RegistryStore().SetString(CTrovanixApp::kRegistryKey, "0099BP",
                                                  console_.DataFolder()));

  std::string out;
  // The engine binary runs once with /recv and has up to 90 seconds to exit with 0.
  EXPECT_EQ(peers::Run({TROVANIX_BINARY, "/recv"}, &out, 90000), 0) << out;
  // The fetched message must be gone from the server, and exactly one file must be in
  // "Fetched_Box", the folder made from "Fetched.Box".
  EXPECT_TRUE(Server().Messages(user).empty()) << out << Server().Log();
  int files = 0;
  for (const auto& e : platform::ListDirectory(console_.DataFolder() + "Fetched_Box"))
    files += e.isFile;
  EXPECT_EQ(files, 1) << out;
}

// Servers that repeat the password they were given in their refusal.
void EchoPop3(peers::FakeServer& server, const std::string& password, int pauseMs = 0) {
  // Greeting, an OK to USER, then an optional pause before the refusal of PASS that quotes the
  // password, and an OK to QUIT.
  server.Send("+OK ready\r\n").ReadLine().Send("+OK\r\n").ReadLine().Pause(pauseMs);
  server.Send("-ERR not accepted: " + password + " (echoed)\r\n").ReadLine().Send("+OK\r\n");
}
void EchoSmtp(peers::FakeServer& server, const std::string& password) {
  // The server offers AUTH LOGIN, answers the client's two steps with its two prompts, and refuses
  // the login with a 535 that quotes the password.
  server.Send("220 ready\r\n").ReadLine().Send("250-hello\r\n250 AUTH LOGIN\r\n");
  server.ReadLine().Send("334 VXNlcm5hbWU6\r\n").ReadLine().Send("334 UGFzc3dvcmQ6\r\n");
  server.ReadLine().Send("535 not accepted: " + password + " (echoed)\r\n");
  server.ReadLine().Send("221 bye\r\n");
}

// Passwords typed on a page and used before Apply, against servers that
// echo them: they are masked in every log and everything the console shows.
class TypedPasswordTest : public AccountsPageTest {
 protected:
  void SetUp() override {
    AccountsPageTest::SetUp();
    console_.app.m_Config.m_poptimeout = 10;
    console_.app.m_Config.m_smtptimeout = 10;
    console_.app.m_Config.m_UseDatabase = 0;
  }

  // An account on a local server whose password is applied: the loaded
  // configuration knows it.
  CAccounts* AppliedAccount(int port, const std::string& password) {
    CAccounts* a = AddAccount("box");
    a->m_POPHOST = "127.0.0.1";
    a->m_PORT = port;
    a->m_PWD = password;
    // Saving makes this password the applied one on disk, as distinct from what a test types
    // later.
    EXPECT_TRUE(console_.app.m_Config.SaveConfig());
    return a;
  }

  // Runs the connection test page to its end and leaves it shown.
  void RunConnectionTest() {
    ASSERT_TRUE(sheet_->SetActivePageById(72));
    auto* page = static_cast<CSetupdlgTest*>(sheet_->GetActivePage());
    Click(Control<QPushButton>(page, 306));
    // The connection test runs in the background; this waits up to 60 seconds for it to finish.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page->IsRunning(); }, 60000));
  }

  // Types a login into the default server's entry of the SMTP page, which
  // stays shown.
  QWidget* TypeSmtpLogin(int port, const QString& password) {
    EXPECT_TRUE(sheet_->SetActivePageById(263));
    QWidget* page = sheet_->GetActivePage();
    consoletest::Retype(Control<QLineEdit>(page, 844), QStringLiteral("127.0.0.1"));
    consoletest::Retype(Control<QLineEdit>(page, 810), QString::number(port));
    // The box is clicked only when unchecked, because a click toggles it.
    if (!Control<QCheckBox>(page, 883)->isChecked()) Click(Control<QCheckBox>(page, 883));
    Control<QComboBox>(page, 813)->setCurrentIndex(2);  // LOGIN
    // setCurrentIndex does not emit activated, which only a user's choice does, so the signal is
    // sent by hand for the page to react.
    emit Control<QComboBox>(page, 813)->activated(2);
    consoletest::Retype(Control<QLineEdit>(page, 881), QStringLiteral("alice"));
    consoletest::Retype(Control<QLineEdit>(page, 330), password);
    return page;
  }

  std::string Logs() const {
    std::string all;
    // All log files below the "Logs" folder joined together. Each call reads them again, so later
    // log lines are seen.
    for (const std::string& file : testenv::ReadFilesBelow(console_.DataFolder() + "Logs", {}))
      all += file;
    return all;
  }

  // How often the secret stands in clear (as typed, percent-encoded, in
  // Base64) in the logs and in what the console shows: the boxes asked and
  // the texts of its controls, a password field's dots aside.
  std::string WhereInClear(const std::string& secret) const {
    // Both kinds of boxes ScriptedUi was asked to show count as shown text.
    QString shown = ui_.TextsOf(Kind::MessageBox).join('\n') + ui_.TextsOf(Kind::MsgBox).join('\n');
    for (const QWidget* w : sheet_->findChildren<QWidget*>()) {
      if (const auto* label = qobject_cast<const QLabel*>(w)) shown += label->text();
      if (const auto* edit = qobject_cast<const QLineEdit*>(w))
        if (edit->echoMode() == QLineEdit::Normal) shown += edit->text();
      if (const auto* text = qobject_cast<const QPlainTextEdit*>(w)) shown += text->toPlainText();
    }
    // The forms are deduplicated, so a password whose encodings coincide is not counted twice.
    const std::set<std::string> forms = [&] {
      const std::vector<std::string> all = testenv::SecretForms(secret);
      return std::set<std::string>(all.begin(), all.end());
    }();
    int inLogs = 0, onScreen = 0;
    for (const std::string& form : forms) {
      inLogs += testenv::CountOf(Logs(), form);
      onScreen += testenv::CountOf(shown.toStdString(), form);
    }
    // The counts are returned as one string, so a failure shows both numbers.
    return "logs " + std::to_string(inLogs) + ", console " + std::to_string(onScreen);
  }
};

TEST_F(TypedPasswordTest, AChecksTypedPasswordIsMaskedInItsLogsAndOnScreen) {
  const std::string applied = "Appl1ed!Pw-0815";
  const struct {
    const char* name;
    bool smtp;
    std::function<void(int port, const QString& typed)> check;
  } rows[] = {
      {"the account editor's connection check", false,
       [this](int, const QString& typed) {
         Retype(Edit<QLineEdit>(386), typed);
         Click(Edit<QPushButton>(892));
       }},
      {"the accounts tree's check of an account the wizard made", false,
       [this](int port, const QString& typed) {
         WizardEntry entry;
         entry.name = QStringLiteral("made");
         entry.host = QStringLiteral("127.0.0.1");
         entry.port = QString::number(port);
         entry.password = typed;
         ui_.dialogScripts.push_back(FillWizard(entry));
         page_->OnAccountNew();
         // Menu choice 1 on the wizard-made account checks it with the password typed in the
         // wizard, before any Apply.
         RightClick(ItemOf(console_.app.m_Config.m_Accounts.back().get()), 1);
       }},
      {"the connection test of an account edited in the editor", false,
       [this](int, const QString& typed) {
         Retype(Edit<QLineEdit>(386), typed);
         RunConnectionTest();
       }},
      {"the mailbox browser of an account edited in the editor", false,
       [this](int, const QString& typed) {
         Retype(Edit<QLineEdit>(386), typed);
         // Leaving the page saves the editor into the account.
         ASSERT_TRUE(sheet_->SetActivePageById(72));
         ASSERT_TRUE(sheet_->SetActivePageById(769));
         Tabs()->setCurrentIndex(2);
         Click(Edit<QPushButton>(840));  // "List"
         // qWaitFor without a timeout uses its default of 5 seconds.
         EXPECT_TRUE(QTest::qWaitFor([&] { return !page_->MailboxBrowser()->IsListing(); }));
       }},
      {"the SMTP page's test", true,
       [this](int port, const QString& typed) {
         Click(Control<QPushButton>(TypeSmtpLogin(port, typed), 1130));
       }},
      {"sending again through a server whose password was typed on the SMTP page", true,
       [this](int port, const QString& typed) {
         // Choosing another entry saves the one typed into.
         Control<QListWidget>(TypeSmtpLogin(port, typed), 1184)->setCurrentRow(0);
         const std::string queued = console_.DataFolder() + "box/again.send";
         testenv::WriteFile(queued, "From: a@ext.example\r\nSubject: again\r\n\r\nbody\r\n");
         ASSERT_TRUE(sheet_->SetActivePageById(58));
         // The file dialog's answer is queued before button 819 asks for it.
         ui_.pathListAnswers.push_back({QString::fromStdString(queued)});
         Click(Control<QPushButton>(sheet_->GetActivePage(), 819));
       }},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row types a different password ("Typ3d!Pw-4711", then "-4712" and so on), so a count
    // for one row cannot be matched by an earlier row's text.
    const std::string typed = "Typ3d!Pw-" + std::to_string(4711 + n++);
    peers::FakeServer server;
    if (row.smtp)
      EchoSmtp(server, typed);
    else
      EchoPop3(server, typed);
    ASSERT_TRUE(server.Start());
    // Each row starts from just the one applied account, on this row's fake server port.
    console_.app.m_Config.m_Accounts.clear();
    console_.app.m_Config.m_nAccounts = 0;
    AppliedAccount(server.port(), applied);
    ui_.asked.clear();
    // Logs build up across rows, so the number of masked echoes before this row is taken as the
    // baseline.
    const int echoes = testenv::CountOf(Logs(), "not accepted: *** (echoed)");
    Open();
    row.check(server.port(), QString::fromStdString(typed));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return testenv::CountOf(Logs(), "not accepted: *** (echoed)") > echoes; }, 20000))
        << Logs();
    // The server really received the typed password, Base64-encoded for SMTP, so the password was
    // used before any Apply.
    EXPECT_NE(server.Received(0).find(row.smtp ? CUtil().Base64EncodeString(typed) : typed),
              std::string::npos);
    EXPECT_EQ(WhereInClear(typed), "logs 0, console 0");
    // Resetting the sheet ends the sessions still open. Their final log lines must not reveal the
    // password either.
    sheet_.reset();  // ends what is still logged in
    EXPECT_EQ(testenv::CountOf(Logs(), typed), 0);
  }
}

// A connection test started with the applied password goes on while that
// password is changed and applied: the server echoes the old one after the
// save.
TEST_F(TypedPasswordTest, PasswordsChangedAndSavedDuringAConnectionTestStayMasked) {
  const std::string oldPassword = "01d!Pass-word", newPassword = "N3w!Pass-word";
  peers::FakeServer server;
  // The 2-second pause before the echo leaves time to change and apply the password while the test
  // still waits for the server.
  EchoPop3(server, oldPassword, 2000);
  ASSERT_TRUE(server.Start());
  CAccounts* a = AppliedAccount(server.port(), oldPassword);
  Open();
  ASSERT_TRUE(sheet_->SetActivePageById(72));
  auto* test = static_cast<CSetupdlgTest*>(sheet_->GetActivePage());
  Click(Control<QPushButton>(test, 306));
  // The server has received PASS with the old password by the time the editor changes it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.Received(0).find("PASS") != std::string::npos; },
                              20000));

  ASSERT_TRUE(sheet_->SetActivePageById(769));
  Retype(Edit<QLineEdit>(386), QString::fromStdString(newPassword));
  ASSERT_TRUE(sheet_->Apply());
  EXPECT_EQ(ReadBack()->m_Config.m_Accounts[0]->m_PWD, newPassword);
  // Apply writes the new password to disk and into the same account object the running test uses.
  EXPECT_EQ(a->m_PWD, newPassword);
  // The echo has not been logged yet, so masking is tested after the save.
  ASSERT_EQ(Logs().find("not accepted"), std::string::npos);  // the echo comes after the save

  ASSERT_TRUE(sheet_->SetActivePageById(72));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !test->IsRunning(); }, 60000));
  EXPECT_NE(Logs().find("not accepted: *** (echoed)"), std::string::npos) << Logs();
  // The masked echo also appears in the test page's output field 337.
  EXPECT_TRUE(Control<QPlainTextEdit>(test, 337)->toPlainText().contains("not accepted: ***"));
  EXPECT_EQ(WhereInClear(oldPassword), "logs 0, console 0");
  // Neither the old password nor the new one appears in clear anywhere.
  EXPECT_EQ(WhereInClear(newPassword), "logs 0, console 0");
}

}  // namespace
