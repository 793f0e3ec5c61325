// Renders every page and dialog of the console, in English and in German,
// to PNG files under <build>/console-pictures/ for review, and checks that
// no control text is cut off and no controls overlap.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <functional>
#include <memory>

#include "config/MasterConfig.h"
#include "console/AdminConsole.h"
#include "console/dialogs/AddRSSFeedDlg.h"
#include "console/dialogs/DlgMsgBox.h"
#include "console/dialogs/InputBox.h"
#include "console/dialogs/RSSDest.h"
#include "console/framework/TreePropSheet.h"
#include "console/wizards/PropSheetSetupWizard.h"
#include "console/support/ConsoleTestUtil.h"
#include "console/support/ScriptedUi.h"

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

// The console's dialogs with sample contents. A dialog built later gets a
// row here.
struct DialogRow {
  const char* name;
  std::function<std::unique_ptr<QDialog>()> make;
};

std::vector<DialogRow> Dialogs() {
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
      {"AddRSSFeedDlg",
       [] {
         static consoletest::ScriptedUi ui;
         return std::make_unique<CAddRSSFeedDlg>(ui);
       }},
      {"RSSDest", [] { return std::make_unique<CRSSDest>(); }},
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
  }
  auto* tree = sheet->findChild<QTreeWidget*>(QStringLiteral("c32494"));
  tree->setCurrentItem(tree->topLevelItem(3));
  Check(sheet.get(), Name("console-info-branch"));
}

TEST_P(PicturesTest, EveryDialog) {
  for (const DialogRow& row : Dialogs()) {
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

TEST(PictureCheck, FindsCutTextAndOverlappingControls) {
  QWidget top;
  top.resize(300, 200);
  auto* label = new QLabel(QStringLiteral("A text much longer than its label"), &top);
  label->setGeometry(10, 10, 60, 20);
  auto* button = new QPushButton(QStringLiteral("Button"), &top);
  button->setGeometry(50, 15, 30, 30);
  top.show();
  const auto problems = consoletest::TextProblems(&top);
  ASSERT_EQ(problems.size(), 3u) << Join(problems);  // two cut texts, one overlap
  EXPECT_NE(problems[2].find("overlaps"), std::string::npos);
  button->setGeometry(10, 50, 120, 30);
  label->setGeometry(10, 10, 280, 20);
  EXPECT_TRUE(consoletest::TextProblems(&top).empty()) << Join(consoletest::TextProblems(&top));
}

INSTANTIATE_TEST_SUITE_P(Languages, PicturesTest,
                         ::testing::Values(UiLanguage::English, UiLanguage::German),
                         [](const auto& info) {
                           return info.param == UiLanguage::German ? "German" : "English";
                         });

}  // namespace
