// Renders every page and dialog of the console, in English and in German,
// to PNG files under <build>/console-pictures/ for review, and checks that
// no control text is cut off and no controls overlap.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <functional>
#include <memory>

#include "common/Util.h"
#include "config/ConfigApp.h"
#include "config/MasterConfig.h"
#include "console/AdminConsole.h"
#include "console/dialogs/AddRSSFeedDlg.h"
#include "console/dialogs/DlgCredentials.h"
#include "console/dialogs/DlgMsgBox.h"
#include "console/dialogs/DlgPop3Admin.h"
#include "console/dialogs/DlgRoutingConditionValues.h"
#include "console/dialogs/DlgRoutingConditions.h"
#include "console/dialogs/InputBox.h"
#include "console/dialogs/RSSDest.h"
#include "console/framework/QtUiServices.h"
#include "console/framework/TreePropSheet.h"
#include "console/framework/UiText.h"
#include "console/support/ConsoleTestUtil.h"
#include "console/support/ScriptedUi.h"
#include "console/wizards/PropSheetAccountWizard.h"
#include "console/wizards/PropSheetSetupWizard.h"

namespace {

using consoletest::Res;

std::string Join(const std::vector<std::string>& problems) {
  std::string text;
  for (const auto& problem : problems) text += "\n  " + problem;
  return text;
}

// Shows `widget`, saves its picture and checks its texts.
void Check(QWidget* widget, const std::string& name) {
  widget->show();
  QApplication::processEvents();
  const std::string path = consoletest::SavePicture(widget, name);
  const auto problems = consoletest::TextProblems(widget);
  EXPECT_TRUE(problems.empty()) << path << Join(problems);
}

// The console's dialogs with sample contents, on the configuration of
// `app`. A dialog built later gets a row here.
struct DialogRow {
  const char* name;
  std::function<std::unique_ptr<QDialog>()> make;
};

std::vector<DialogRow> Dialogs(CTrovanixApp& app) {
  return {
      {"DlgMsgBox",
       [] {
         auto box = std::make_unique<CDlgMsgBox>();
         box->m_strMessage = Res(2050);
         return box;
       }},
      {"InputBox",
       [] {
         auto box = std::make_unique<CInputBox>();
         box->m_strCaption = Res(697);
         box->m_strPrompt = Res(604);
         box->m_strValue = QStringLiteral("mail.example.com");
         return box;
       }},
      {"DlgPop3Admin",
       [&app] {
         static consoletest::ScriptedUi ui;
         return std::make_unique<CDlgPop3Admin>(app.m_Config, ui);
       }},
      {"DlgRoutingConditions",
       [&app] {
         CMasterConfig& config = app.m_Config;
         config.m_EditTemplateConditions = {{COND_MAILSUBJECT, OP_CONTAINS, 0},
                                            {COND_MAILSIZE, OP_GREATER, 1}};
         return std::make_unique<CDlgRoutingConditions>(config);
       }},
      {"DlgRoutingConditionValues",
       [&app] {
         static consoletest::ScriptedUi ui;
         CMasterConfig& config = app.m_Config;
         config.m_EditRuleValues = {{COND_MAILSUBJECT, OP_CONTAINS, 0, "invoice"},
                                    {COND_MAILSIZE, OP_GREATER, 1, "500"}};
         return std::make_unique<CDlgRoutingConditionValues>(config, app.m_Util, ui);
       }},
      {"AddRSSFeedDlg",
       [] {
         static consoletest::ScriptedUi ui;
         return std::make_unique<CAddRSSFeedDlg>(ui);
       }},
      {"RSSDest", [] { return std::make_unique<CRSSDest>(); }},
      {"DlgCredentials", [] { return std::make_unique<CDlgCredentials>(true); }},
  };
}

class PicturesTest : public ::testing::TestWithParam<UiLanguage> {
 protected:
  void SetUp() override { console_.SetLanguage(GetParam()); }
  std::string Name(const std::string& name) const {
    return std::string(GetParam() == UiLanguage::German ? "de/" : "en/") + name;
  }

  consoletest::ConsoleApp console_;
  consoletest::ScriptedUi ui_;
};

TEST_P(PicturesTest, EveryPageOfTheConsole) {
  auto sheet = BuildAdminConsole(console_.app, ui_);
  sheet->Create();
  for (int i = 0; i < sheet->GetPageCount(); ++i) {
    ASSERT_TRUE(sheet->SetActivePage(i));
    char name[64];
    std::snprintf(name, sizeof name, "console-%02d-page%d", i, sheet->GetPage(i)->GetDialogId());
    SCOPED_TRACE(name);
    Check(sheet.get(), Name(name));
    // Every further tab of a tabbed page.
    for (QTabWidget* tabs : sheet->GetPage(i)->findChildren<QTabWidget*>()) {
      for (int tab = 1; tab < tabs->count(); ++tab) {
        tabs->setCurrentIndex(tab);
        Check(sheet.get(), Name(std::string(name) + "-tab" + std::to_string(tab)));
      }
      tabs->setCurrentIndex(0);
    }
  }
  auto* tree = sheet->findChild<QTreeWidget*>(QStringLiteral("c32494"));
  tree->setCurrentItem(tree->topLevelItem(3));
  Check(sheet.get(), Name("console-info-branch"));
}

TEST_P(PicturesTest, EveryDialog) {
  for (const DialogRow& row : Dialogs(console_.app)) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<QDialog> dialog = row.make();
    Check(dialog.get(), Name(row.name));
  }
}

TEST_P(PicturesTest, EveryPageOfTheFirstRunWizard) {
  ui_.dialogScripts.push_back([this](QDialog& dialog) {
    auto& wizard = static_cast<CExtResizablePropertySheet&>(dialog);
    for (int i = 0; i < wizard.GetPageCount(); ++i) {
      wizard.SetActivePage(i);
      Check(&wizard, Name("wizard-page" + std::to_string(wizard.GetPage(i)->GetDialogId())));
    }
    wizard.PressCancel();
    return wizard.result();
  });
  RunSetupWizard(console_.app.m_Config, console_.app.m_Util, ui_, nullptr);
}

TEST_P(PicturesTest, TheAccountsPageWithEachTabAndBothKindsOfAccount) {
  for (int domain : {0, 1}) {
    CAccounts* account = console_.app.m_Config.AddAccount(domain ? "corp" : "box");
    account->m_ISMULTIPLE = domain;
    account->m_POPHOST = "pop.example.org";
    account->m_DEST = domain ? "corp.example" : "ann@corp.example";
    if (!domain) continue;
    for (const char* address : {"ann@corp.example", "bob@corp.example"}) {
      auto member = std::make_unique<DomainMember>();
      member->m_EMAIL = member->m_NAME = address;
      account->m_Members.push_back(std::move(member));
    }
  }
  console_.app.m_Config.m_SMTPServers.emplace_back("local", "127.0.0.1", 25, "pm@corp.example", 0,
                                                   0, "", "", 0, 1);
  auto sheet = BuildAdminConsole(console_.app, ui_);
  sheet->Create();
  ASSERT_TRUE(sheet->SetActivePageById(769));
  auto* tree = sheet->findChild<QTreeWidget*>(QStringLiteral("c1085"));
  auto* tabs = sheet->findChild<QTabWidget*>(QStringLiteral("c1019"));
  for (int domain : {0, 1}) {
    tree->setCurrentItem(tree->topLevelItem(0)->child(domain));
    for (int tab = 0; tab < tabs->count(); ++tab) {
      if (!tabs->isTabEnabled(tab)) continue;
      tabs->setCurrentIndex(tab);
      Check(sheet.get(), Name("accounts-" + std::string(domain ? "domain" : "single") + "-tab" +
                              std::to_string(tab)));
    }
  }
}

TEST_P(PicturesTest, EveryPageOfTheAccountWizard) {
  ui_.dialogScripts.push_back([this](QDialog& dialog) {
    auto& wizard = static_cast<CExtResizablePropertySheet&>(dialog);
    for (int i = 0; i < wizard.GetPageCount(); ++i) {
      wizard.SetActivePage(i);
      Check(&wizard,
            Name("account-wizard-page" + std::to_string(wizard.GetPage(i)->GetDialogId())));
    }
    wizard.PressCancel();
    return wizard.result();
  });
  int firstRun = 1;  // with the welcome page
  RunAccountWizard(console_.app.m_Config, console_.app.m_Util, firstRun, ui_, nullptr);
}

// The message about the members an Apply removed, for a domain renamed under
// 10,000 members: the box fits the screen and its details hold every address.
TEST_P(PicturesTest, AMessageListingThousandsOfAddressesFitsTheScreen) {
  QStringList addresses;
  for (int i = 0; i < 10000; ++i) addresses << QStringLiteral("member%1@old.example").arg(i);
  const QString text = ResFormat(715, {addresses.join(QStringLiteral(", "))});
  std::unique_ptr<QMessageBox> box = QtUiServices::MakeMessageBox(
      nullptr, text, UiServices::Buttons::Ok, UiServices::Icon::Information, QString());
  Check(box.get(), Name("MessageBox-long"));
  const QRect screen = box->screen()->availableGeometry();
  EXPECT_LE(box->frameGeometry().width(), screen.width());
  EXPECT_LE(box->frameGeometry().height(), screen.height());
  EXPECT_TRUE(box->text().startsWith(ResFormat(715, {QStringLiteral("member0@old.example")})));
  EXPECT_EQ(box->detailedText(), text);
  for (QAbstractButton* button : box->buttons()) {
    if (box->buttonRole(button) != QMessageBox::ActionRole) continue;
    button->click();  // the details shown
    QApplication::processEvents();
    EXPECT_LE(box->frameGeometry().height(), screen.height());
  }

  // A short message is shown whole.
  box = QtUiServices::MakeMessageBox(nullptr, Res(1), UiServices::Buttons::Ok,
                                     UiServices::Icon::None, QString());
  EXPECT_EQ(box->text(), Res(1));
  EXPECT_TRUE(box->detailedText().isEmpty());
}

TEST(PictureCheck, FindsCutTextAndOverlappingControls) {
  QWidget top;
  top.resize(300, 200);
  auto* label = new QLabel(QStringLiteral("A text much longer than its label"), &top);
  label->setGeometry(10, 10, 60, 20);
  auto* button = new QPushButton(QStringLiteral("Button"), &top);
  button->setGeometry(50, 15, 30, 30);
  auto* grid = new QTableWidget(0, 1, &top);
  grid->setHorizontalHeaderLabels({QStringLiteral("Distribution Destination")});
  grid->setColumnWidth(0, 40);
  grid->setGeometry(10, 90, 280, 100);
  top.show();
  const auto problems = consoletest::TextProblems(&top);
  ASSERT_EQ(problems.size(), 4u) << Join(problems);  // three cut texts, one overlap
  EXPECT_NE(problems[2].find("column header \"Distribution Destination\""), std::string::npos);
  EXPECT_NE(problems[3].find("overlaps"), std::string::npos);
  button->setGeometry(10, 50, 120, 30);
  label->setGeometry(10, 10, 280, 20);
  grid->resizeColumnToContents(0);
  EXPECT_TRUE(consoletest::TextProblems(&top).empty()) << Join(consoletest::TextProblems(&top));
}

INSTANTIATE_TEST_SUITE_P(Languages, PicturesTest,
                         ::testing::Values(UiLanguage::English, UiLanguage::German),
                         [](const auto& info) {
                           return info.param == UiLanguage::German ? "German" : "English";
                         });

}  // namespace
