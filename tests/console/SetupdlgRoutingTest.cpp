/*
 * Drives the mail routing page through its real widgets and checks what reaches the config, the
 * saved file and a run of the mail engine. The fixture seeds one built-in template and a rule made
 * from it, and Open then builds the page inside a tree property sheet, so tests that change the
 * config do so before calling Open. Dialogs the page opens are answered by lambdas pushed onto
 * ui_.dialogScripts just before the click that opens them, so each push must stay paired with its
 * click. Results are checked in memory and, after Apply, through a fresh CConfigApp that loads the
 * same data folder.
 */
#include "console/pages/SetupdlgRouting.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <algorithm>
#include <map>

#include "common/Util.h"
#include "config/ConfigApp.h"
#include "console/framework/ConsoleStrings.h"
#include "console/framework/CustGridWnd.h"
#include "console/framework/TreePropSheet.h"
#include "console/framework/UiText.h"
#include "console/support/ConsoleTestUtil.h"
#include "console/support/ScriptedUi.h"
#include "peers/Process.h"
#include "peers/SmtpSink.h"
#include "platform/FileOps.h"
#include "platform/RegistryStore.h"

namespace {

using consoletest::Control;
using consoletest::Res;
using consoletest::ScriptedUi;
using Kind = ScriptedUi::Kind;

// One condition as the administrator picks it: type, operator, must match.
struct Pick {
  // NewTemplate hands type and op to Choose as list indexes, so the test relies on the COND_ and
  // OP_ values matching the order of the condition grid's drop-down lists.
  int type;
  int op;
  bool mustMatch;
};

// Clicks the "..." button of a button cell.
void PressButtonCell(CCustGridWnd* grid, int row, int column) {
  // Lets pending layout and show events run and brings the cell into view first; otherwise the
  // rectangle read below could lie outside the viewport and the click would miss.
  QApplication::processEvents();
  grid->scrollToItem(grid->item(row, column));
  const QRect cell = grid->visualRect(grid->model()->index(row, column));
  // The button is drawn at the cell's right edge: for a cell spanning x 100 to 199, the click
  // lands at x 194, halfway down.
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                    QPoint(cell.right() - 5, cell.center().y()));
}

// Picks entry `index` of a drop-down cell's list, as the user does.
void Choose(CCustGridWnd* grid, int row, int column, int index) {
  // Opening the editor creates the drop-down as the cell's index widget; the assertion leaves the
  // helper early if the cell has none.
  grid->editItem(grid->item(row, column));
  auto* combo = qobject_cast<QComboBox*>(grid->indexWidget(grid->model()->index(row, column)));
  ASSERT_NE(combo, nullptr);
  combo->setCurrentIndex(index);
  // setCurrentIndex does not emit activated, which Qt sends only for user picks, so the signal is
  // raised by hand for the grid to take the choice.
  emit combo->activated(index);
}

void ClickIn(QWidget* root, int button) {
  QTest::mouseClick(Control<QPushButton>(root, button), Qt::LeftButton);
}

class RoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A built-in template (category 0) and a rule made from it.
    CMailRoutingTemplate builtIn(DIST_MAILDELETE, 0, 0, 1);
    builtIn.m_TemplateID = "BUILTIN-1";
    builtIn.m_Conditions = {{COND_MAILFROM, OP_EQUAL, 1}};
    config().m_RoutingTemplates.push_back(builtIn);
    // The rule gets one value slot per condition of the template it names, so m_Values[0] is the
    // MailFrom slot.
    MailRoutingRule rule(config(), "BUILTIN-1");
    rule.m_Values[0].m_Data = "spam@ext.example";
    rule.m_Destination = "unused";
    config().m_RoutingRules.push_back(rule);
  }

  void Open() {
    sheet_ = std::make_unique<TreePropSheet::CTreePropSheet>(ui_);
    sheet_->SetTreeViewMode(true, true, true);
    page_ = sheet_->AddPage(std::make_unique<CSetupdlgRouting>(config(), console_.app.m_Util, ui_));
    sheet_->Create();
    sheet_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet_.get()));
  }

  CMasterConfig& config() { return console_.app.m_Config; }
  QTabWidget* tabs() { return Control<QTabWidget>(page_, 1019); }
  CCustGridWnd* templates() { return Control<CCustGridWnd>(page_, 1156); }
  CCustGridWnd* rules() { return Control<CCustGridWnd>(page_, 1166); }
  // Matches buttons by the object name "c" plus the number; if no visible button matches, nothing
  // is clicked.
  void Click(int button) {
    // Both tabs number a button 1164: the one on the shown tab.
    for (QPushButton* b : page_->findChildren<QPushButton*>(QStringLiteral("c%1").arg(button)))
      if (b->isVisible()) QTest::mouseClick(b, Qt::LeftButton);
  }

  // "New" in the templates tab, its conditions through the condition list
  // dialog, and its distribution type from the drop-down list.
  void NewTemplate(const std::vector<Pick>& picks, int distribution) {
    tabs()->setCurrentIndex(0);
    Click(1157);
    const int row = templates()->rowCount() - 1;
    // Runs when PressButtonCell below opens the condition list dialog: for each pick it adds a
    // row, sets its type and operator, and unchecks must-match only when asked, since new rows
    // start checked.
    ui_.dialogScripts.push_back([picks](QDialog& dialog) {
      auto* grid = Control<CCustGridWnd>(&dialog, 1160);
      for (size_t i = 0; i < picks.size(); ++i) {
        ClickIn(&dialog, 1162);
        Choose(grid, static_cast<int>(i), 0, picks[i].type);
        Choose(grid, static_cast<int>(i), 1, picks[i].op);
        if (!picks[i].mustMatch) grid->item(static_cast<int>(i), 2)->setCheckState(Qt::Unchecked);
      }
      ClickIn(&dialog, 1);
      return dialog.result();
    });
    PressButtonCell(templates(), row, 1);
    // Column 3 holds the distribution type; here too the DIST_ value doubles as the list index.
    Choose(templates(), row, 3, distribution);
  }

  // "New Rule ->" on template row `templateRow`, its values through the
  // condition values dialog, and its destination typed into its cell.
  void NewRule(int templateRow, const std::vector<QString>& values, const QString& destination) {
    tabs()->setCurrentIndex(0);
    templates()->setCurrentCell(templateRow, 0);
    Click(1164);
    // Making a rule switches the page to the rules tab, and the new rule is its last row.
    EXPECT_EQ(tabs()->currentIndex(), 1);
    const int row = rules()->rowCount() - 1;
    ui_.dialogScripts.push_back([values](QDialog& dialog) {
      auto* grid = Control<CCustGridWnd>(&dialog, 1167);
      // Row i of the values dialog belongs to condition i of the template, and column 1 takes its
      // value.
      for (size_t i = 0; i < values.size(); ++i)
        grid->SetCellText(static_cast<int>(i), 1, values[i]);
      ClickIn(&dialog, 1);
      return dialog.result();
    });
    PressButtonCell(rules(), row, 1);
    // The destination lives only in the grid cell until Apply copies it into the rule.
    rules()->SetCellText(row, 2, destination);
  }

  consoletest::ConsoleApp console_;
  ScriptedUi ui_;
  std::unique_ptr<TreePropSheet::CTreePropSheet> sheet_;
  CExtResizablePropertyPage* page_ = nullptr;
};

TEST_F(RoutingTest, TemplateAndRuleMadeInTheConsoleAreSaved) {
  Open();
  ASSERT_EQ(tabs()->count(), 2);
  EXPECT_EQ(tabs()->tabText(0), Res(30));
  EXPECT_EQ(tabs()->tabText(1), Res(31));
  EXPECT_EQ(rules()->GetCellText(0, 1), QStringLiteral("MailFrom=spam@ext.example"));

  // No template chosen yet in this run.
  tabs()->setCurrentIndex(1);
  // With no template chosen since the page opened, this button only shows a message and makes no
  // rule.
  Click(1164);
  EXPECT_EQ(ui_.TextsOf(Kind::MsgBox), QStringList{Res(34)});
  EXPECT_EQ(config().m_RoutingRules.size(), 1u);

  tabs()->setCurrentIndex(0);
  // A new template starts with category 1, a 36-character ID, no conditions, the "All" match and
  // the MailCopy type, and it marks the page modified.
  Click(1157);
  ASSERT_EQ(config().m_RoutingTemplates.size(), 2u);
  const CMailRoutingTemplate& made = config().m_RoutingTemplates[1];
  EXPECT_EQ(made.m_Category, 1);
  EXPECT_EQ(made.m_TemplateID.size(), 36u);
  EXPECT_TRUE(made.m_Conditions.empty());
  EXPECT_TRUE(templates()->GetCellChecked(1, 0));
  EXPECT_EQ(templates()->GetCellText(1, 1), Res(33));
  EXPECT_EQ(templates()->GetCellText(1, 2), QStringLiteral("All"));
  EXPECT_EQ(templates()->GetCellText(1, 3), QStringLiteral("MailCopy"));
  EXPECT_TRUE(page_->IsModified());

  // Cancel after adding and deleting keeps the conditions.
  ui_.dialogScripts.push_back([](QDialog& dialog) {
    // Two rows are added and the first is deleted, leaving one row, before button 2 closes the
    // dialog as Cancel does.
    ClickIn(&dialog, 1162);
    ClickIn(&dialog, 1162);
    Control<CCustGridWnd>(&dialog, 1160)->setCurrentCell(0, 0);
    ClickIn(&dialog, 1163);
    EXPECT_EQ(Control<CCustGridWnd>(&dialog, 1160)->rowCount(), 1);
    ClickIn(&dialog, 2);
    return dialog.result();
  });
  PressButtonCell(templates(), 1, 1);
  EXPECT_TRUE(config().m_RoutingTemplates[1].m_Conditions.empty());

  // A negated subject test and a size test, then the type from the list.
  ui_.dialogScripts.push_back([](QDialog& dialog) {
    // Rows added in this dialog start as MailRcpt and Equals; row 0 is then set through its lists
    // and row 1 by typed text.
    auto* grid = Control<CCustGridWnd>(&dialog, 1160);
    ClickIn(&dialog, 1162);
    ClickIn(&dialog, 1162);
    EXPECT_EQ(grid->GetCellText(1, 0), QStringLiteral("MailRcpt"));
    EXPECT_EQ(grid->GetCellText(1, 1), QStringLiteral("Equals"));
    Choose(grid, 0, 0, COND_MAILSUBJECT);
    Choose(grid, 0, 1, OP_CONTAINS);
    grid->item(0, 2)->setCheckState(Qt::Unchecked);
    grid->SetCellText(1, 0, QStringLiteral("MAILSIZE"));  // any letter case
    grid->SetCellText(1, 1, QStringLiteral("no such operator"));
    ClickIn(&dialog, 1);
    return dialog.result();
  });
  PressButtonCell(templates(), 1, 1);
  const auto& conditions = config().m_RoutingTemplates[1].m_Conditions;
  ASSERT_EQ(conditions.size(), 2u);
  EXPECT_EQ(conditions[0].m_Type, COND_MAILSUBJECT);
  EXPECT_EQ(conditions[0].m_Operator, OP_CONTAINS);
  EXPECT_EQ(conditions[0].m_ConditionMustMatch, 0);
  EXPECT_EQ(conditions[1].m_Type, COND_MAILSIZE);
  EXPECT_EQ(conditions[1].m_Operator, OP_EQUAL);  // an unknown text keeps the value
  EXPECT_EQ(conditions[1].m_ConditionMustMatch, 1);
  // This changes only the grid; the template takes the type when the grid is stored.
  Choose(templates(), 1, 3, DIST_FILESYSTEMCOPY);

  // "New Rule ->" stores the grid first, so the rule shows the new type.
  NewRule(1, {QStringLiteral("invoice"), QStringLiteral("500")}, QStringLiteral("/srv/copies"));
  ASSERT_EQ(config().m_RoutingRules.size(), 2u);
  EXPECT_EQ(config().m_RoutingTemplates[1].m_DistributionType, DIST_FILESYSTEMCOPY);
  // The text is the type name, "!" when the condition need not match, the operator sign and the
  // value: MailSubject, contains, unchecked and "invoice" give "MailSubject!~invoice", and the
  // conditions are joined by " & ".
  EXPECT_EQ(rules()->GetCellText(1, 1), QStringLiteral("MailSubject!~invoice & MailSize=500"));
  EXPECT_EQ(rules()->GetCellText(1, 3), QStringLiteral("FilesystemCopy"));
  EXPECT_EQ(config().m_RoutingRules[1].m_Values[1].m_Data, "500");
  EXPECT_EQ(config().m_pEditRule, nullptr);
  EXPECT_TRUE(config().m_RoutingRules[1].m_Destination.empty());  // stored at Apply

  // Each later "New" of the rules tab makes another rule of that template;
  // Cancel in its values dialog keeps its values and its text.
  Click(1164);
  // The new row's values are empty, so each condition shows only its type and operator.
  ASSERT_EQ(config().m_RoutingRules.size(), 3u);
  EXPECT_EQ(rules()->GetCellText(2, 1), QStringLiteral("MailSubject!~ & MailSize="));
  // This script returns Rejected without pressing a button, and the "x" typed into the dialog's
  // grid must not reach the rule.
  ui_.dialogScripts.push_back([](QDialog& dialog) {
    Control<CCustGridWnd>(&dialog, 1167)->SetCellText(0, 1, QStringLiteral("x"));
    return QDialog::Rejected;
  });
  PressButtonCell(rules(), 2, 1);
  EXPECT_EQ(rules()->GetCellText(2, 1), QStringLiteral("MailSubject!~ & MailSize="));
  EXPECT_TRUE(config().m_RoutingRules[2].m_Values[0].m_Data.empty());
  // The click removes the selected rule from the config and the grid at once, without waiting for
  // Apply.
  rules()->setCurrentCell(2, 2);
  Click(1165);
  EXPECT_EQ(config().m_RoutingRules.size(), 2u);
  EXPECT_EQ(rules()->rowCount(), 2);

  // Apply copies the destination from the grid into the rule and saves; the reader shows that the
  // file holds both templates, both rules and the values.
  ASSERT_TRUE(sheet_->Apply());
  EXPECT_EQ(config().m_RoutingRules[1].m_Destination, "/srv/copies");
  CConfigApp reader;
  reader.m_strDataFolder = console_.DataFolder();
  ASSERT_TRUE(reader.m_Config.LoadConfig());
  ASSERT_EQ(reader.m_Config.m_RoutingTemplates.size(), 2u);
  ASSERT_EQ(reader.m_Config.m_RoutingRules.size(), 2u);
  const CMailRoutingTemplate& t = reader.m_Config.m_RoutingTemplates[1];
  EXPECT_EQ(t.m_TemplateID, made.m_TemplateID);
  EXPECT_EQ(t.m_DistributionType, DIST_FILESYSTEMCOPY);
  EXPECT_EQ(t.m_Conditions.size(), 2u);
  const MailRoutingRule& r = reader.m_Config.m_RoutingRules[1];
  EXPECT_EQ(r.m_TemplateID, made.m_TemplateID);
  EXPECT_EQ(r.m_Destination, "/srv/copies");
  EXPECT_EQ(r.GetConditionText(reader.m_Config), "MailSubject!~invoice & MailSize=500");
}

TEST_F(RoutingTest, ShownNamesMapBackToNumbersAndBuiltInTemplatesStay) {
  CMailRoutingTemplate own(DIST_MAILCOPY, 1, 1, 1);
  own.m_TemplateID = "OWN-1";
  config().m_RoutingTemplates.push_back(own);
  Open();
  // The built-in template's match and type cells are locked; the user template's type cell stays
  // editable.
  EXPECT_TRUE(templates()->IsCellLocked(0, 2));
  EXPECT_TRUE(templates()->IsCellLocked(0, 3));
  EXPECT_FALSE(templates()->IsCellLocked(1, 3));
  EXPECT_EQ(templates()->GetCellText(0, 2), QStringLiteral("One"));

  struct Case {
    const char* match;
    const char* type;
    int all;
    int distribution;
  } cases[] = {
      {"ALL", "mailoriginal", 1, DIST_MAILORIGINAL},
      {"one", "FILESYSTEMMOVE", 0, DIST_FILESYSTEMMOVE},
      {"either", "Bogus", 0, DIST_FILESYSTEMMOVE},  // unknown: "not all", type kept
      {"All", "MailCopy", 1, DIST_MAILCOPY},
  };
  // Apply parses the typed names without regard to letter case. The cases depend on their order:
  // "Bogus" expects the FILESYSTEMMOVE left by the case before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    templates()->SetCellText(1, 2, QString::fromUtf8(c.match));
    templates()->SetCellText(1, 3, QString::fromUtf8(c.type));
    ASSERT_TRUE(sheet_->Apply());
    EXPECT_EQ(config().m_RoutingTemplates[1].m_AllConditionsMustMatch, c.all);
    EXPECT_EQ(config().m_RoutingTemplates[1].m_DistributionType, c.distribution);
  }

  // The built-in template is not deleted; the page is marked all the same.
  sheet_->Apply();
  EXPECT_FALSE(page_->IsModified());
  templates()->setCurrentCell(0, 0);
  Click(1158);
  EXPECT_EQ(config().m_RoutingTemplates.size(), 2u);
  EXPECT_TRUE(page_->IsModified());

  // A rule whose template went shows no type, its values joined by " & ".
  MailRoutingRule orphan(config(), "OWN-1");
  // MailFrom, equal, must match and "a" give "MailFrom=a"; MailSize, less, need not match and an
  // empty value give "MailSize!<". The rule keeps its own values, so its text survives the
  // deletion of its template.
  orphan.m_Values = {{COND_MAILFROM, OP_EQUAL, 1, "a"}, {COND_MAILSIZE, OP_LESS, 0, ""}};
  config().m_RoutingRules.push_back(orphan);
  templates()->setCurrentCell(1, 0);
  Click(1158);
  EXPECT_EQ(config().m_RoutingTemplates.size(), 1u);
  EXPECT_EQ(config().m_RoutingRules.back().GetDistributionName(config()), "");
  EXPECT_EQ(config().m_RoutingRules.back().GetConditionText(config()), "MailFrom=a & MailSize!<");
}

TEST_F(RoutingTest, PatternTheRoutingCannotCompileIsRefusedWhenEntered) {
  // The check and the routing's own matcher agree on what compiles.
  const CUtil& util = console_.app.m_Util;
  // RegexTest reports a pattern it cannot compile with the text "invalid regex", and both calls
  // must judge each pattern the same way.
  for (const char* pattern : {"[unclosed", "a{2,1}", "(ab", "*x", "^urgent.*", "\\d+ (a|b)"})
    EXPECT_EQ(util.IsValidRegex(pattern), util.RegexTest(pattern, "x") != "invalid regex")
        << pattern;

  config().m_RoutingRules[0].m_Values = {{COND_MAILFROM, OP_REGEX, 1, "^ok$"},
                                         {COND_MAILSUBJECT, OP_CONTAINS, 1, ""}};
  Open();
  const QString bad = QStringLiteral("[unclosed");
  // Captures by reference, which works because the script runs inside PressButtonCell while this
  // test's locals live.
  ui_.dialogScripts.push_back([&](QDialog& dialog) {
    auto* grid = Control<CCustGridWnd>(&dialog, 1167);
    EXPECT_EQ(grid->GetCellText(0, 0), QStringLiteral("MailFromRegEx"));
    grid->SetCellText(0, 1, bad);
    grid->SetCellText(1, 1, QStringLiteral("[not a pattern here"));  // "~" takes any text
    // The bad pattern in row 0 keeps the dialog open, the working copy in m_EditRuleValues keeps
    // the old value, and row 0 becomes current for correction.
    ClickIn(&dialog, 1);
    EXPECT_FALSE(dialog.result() == QDialog::Accepted);
    EXPECT_EQ(config().m_EditRuleValues[0].m_Data, "^ok$");
    EXPECT_EQ(grid->currentRow(), 0);
    grid->SetCellText(0, 1, QStringLiteral("%list%"));  // the scan list is checked there
    ClickIn(&dialog, 1);
    return dialog.result();
  });
  tabs()->setCurrentIndex(1);
  PressButtonCell(rules(), 0, 1);
  EXPECT_EQ(ui_.TextsOf(Kind::MessageBox), QStringList{ResFormat(IDS_BAD_ROUTING_REGEX, {bad})});
  EXPECT_EQ(config().m_RoutingRules[0].m_Values[0].m_Data, "%list%");
  EXPECT_EQ(config().m_RoutingRules[0].m_Values[1].m_Data, "[not a pattern here");
  // Accepting copies both values into the rule and marks the page modified.
  EXPECT_TRUE(page_->IsModified());
}

// The console builds the rules, Apply saves them, and one engine run
// delivers a data folder's mails as the rules say.
TEST_F(RoutingTest, EngineRoutesAsTheConsoleSaid) {
  peers::SmtpSink& sink = peers::SmtpSink::Shared();
  REQUIRE_PEER(peers::SmtpSink::Available() && sink.ok(), "aiosmtpd SMTP sink");
  // Drops mails left by earlier tests, since the checks count what arrived.
  sink.Clear();
  const std::string data = console_.DataFolder();
  // The engine runs as its own process with only "/send", so the data folder is recorded in the
  // registry store first.
  ASSERT_TRUE(platform::RegistryStore().SetString(CTrovanixApp::kRegistryKey, "0099BP", data));
  config().m_RoutingTemplates.clear();
  config().m_RoutingRules.clear();
  config().m_SMTPServers.emplace_back("s", "127.0.0.1", sink.port(), "pm@corp.example", 0, 0, "",
                                      "", 0, 1);
  config().AddAccount("box")->m_DEST = "alice@corp.example";
  ASSERT_TRUE(config().SaveConfig());

  const std::string moved = console_.root / "moved";
  const std::string copied = console_.root / "copied";
  Open();
  // Three templates in this order: subject contains plus size greater for a mail copy, a subject
  // regex for a move to a folder, and sender equal for a copy to a folder.
  NewTemplate({{COND_MAILSUBJECT, OP_CONTAINS, true}, {COND_MAILSIZE, OP_GREATER, true}},
              DIST_MAILCOPY);
  NewTemplate({{COND_MAILSUBJECT, OP_REGEX, true}}, DIST_FILESYSTEMMOVE);
  NewTemplate({{COND_MAILFROM, OP_EQUAL, true}}, DIST_FILESYSTEMCOPY);
  NewRule(0, {QStringLiteral("invoice"), QStringLiteral("500")},
          QStringLiteral("copy@corp.example"));
  NewRule(1, {QStringLiteral("urgent.*")}, QString::fromStdString(moved));
  // Mail 4's sender is in lower case, so the test expects the sender comparison to ignore letter
  // case.
  NewRule(2, {QStringLiteral("BOSS@ext.example")}, QString::fromStdString(copied));
  ASSERT_TRUE(sheet_->Apply());
  EXPECT_TRUE(ui_.TextsOf(Kind::MessageBox).isEmpty());

  const std::string box = data + "box/";
  platform::MakeDirs(box);
  // Each mail is From and Subject headers, a blank line and `body` x's; mail 1's 600-character
  // body takes it over 500, while mail 2 stays under.
  auto mail = [&](const char* name, const char* from, const char* subject, size_t body) {
    testenv::WriteFile(box + name, std::string("From: ") + from + "\r\n" + "Subject: " + subject +
                                       "\r\n\r\n" + std::string(body, 'x') + "\r\n");
  };
  mail("1.mail", "ann@ext.example", "invoice 42", 600);  // copied to a second address
  mail("2.mail", "ann@ext.example", "invoice 43", 10);   // too small
  mail("3.mail", "ann@ext.example", "urgent now", 10);   // moved into a folder
  mail("4.mail", "boss@ext.example", "hello", 10);       // copied into a folder
  std::string out;
  ASSERT_EQ(peers::Run({TROVANIX_BINARY, "/send"}, &out, 60000), 0) << out;

  std::map<std::string, std::vector<std::string>> rcpts;
  for (const peers::SinkMail& m : sink.Mails()) {
    // "Subject: " is 9 characters, so "Subject: invoice 42\r" yields the key "invoice 42"; the
    // subjects here are unique, and the size check catches any lost mail.
    const size_t at = m.data.find("Subject: ");
    rcpts[m.data.substr(at + 9, m.data.find('\r', at) - at - 9)] = m.rcptTos;
  }
  using V = std::vector<std::string>;
  // Every mail reaches the account's destination; only mail 1 also goes to the copy address.
  EXPECT_EQ(rcpts["invoice 42"], (V{"alice@corp.example", "copy@corp.example"}));
  EXPECT_EQ(rcpts["invoice 43"], V{"alice@corp.example"});
  EXPECT_EQ(rcpts["urgent now"], V{"alice@corp.example"});
  EXPECT_EQ(rcpts["hello"], V{"alice@corp.example"});
  EXPECT_EQ(rcpts.size(), 4u);
  auto files = [](const std::string& folder) {
    V names;
    for (const auto& e : platform::ListDirectory(folder))
      if (e.isFile) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
  };
  // Delivered files end in .send; mail 3 left the account folder for the move target, while mail 4
  // stays there and is also copied.
  EXPECT_EQ(files(box), (V{"1.send", "2.send", "4.send"}));
  EXPECT_EQ(files(moved), V{"3.send"});
  EXPECT_EQ(files(copied), V{"4.send"});
}

}  // namespace
