#pragma once
#include <QLineEdit>
#include <QString>
#include <QTest>
#include <QWidget>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/StringTable.h"
#include "config/ConfigApp.h"
#include "console/framework/TreePropSheet.h"
#include "engine/app/TrovanixApp.h"
#include "support/TestEnv.h"

class CCustGridWnd;

// Test failures print Qt texts readably.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace consoletest {

// The control named c<number> below `root`, null when there is none.
template <class T = QWidget>
T* Control(const QWidget* root, int number) {
  return root->findChild<T*>(QStringLiteral("c%1").arg(number));
}

// Replaces what `edit` holds by typing `text`, as a user would.
inline void Retype(QLineEdit* edit, const QString& text) {
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClicks(edit, text);
}

// Opens the editor of a grid's text cell, types `text` over what it holds
// and ends the input with Enter, as a user does; false when the cell has
// no line editor.
bool EnterInCell(CCustGridWnd* grid, int row, int column, const QString& text);

// Creates and shows `sheet`, waits until it is the active window and turns
// to the page of dialog `pageId`; false when one of these fails.
inline bool ShowAtPage(TreePropSheet::CTreePropSheet& sheet, int pageId) {
  sheet.Create();
  sheet.show();
  sheet.activateWindow();
  return QTest::qWaitForWindowActive(&sheet) && sheet.SetActivePageById(pageId);
}

// Text of string `id` in `language`, as the console shows it.
inline QString Res(unsigned id, UiLanguage language = GetUiLanguage()) {
  return QString::fromStdString(LoadResString(id, language));
}

// An application object for the console in a temporary root: its data
// folder exists, the registry key exists, there is a configuration (no
// first-run wizard) and the language is English. The string tables and the
// language are restored at the end.
class ConsoleApp {
 public:
  ConsoleApp();
  ~ConsoleApp();

  const std::string& DataFolder() const { return app.m_strDataFolder; }
  std::string MainFile() const { return DataFolder() + "QuorvexTrovanix.xml"; }
  std::string RssFile() const { return DataFolder() + "QuorvexTrovanixRss.xml"; }
  void SetLanguage(UiLanguage language);

  testenv::TempDir root;
  ScopedStringTables tables;
  CTrovanixApp app;
};

// A shown sheet that holds one page, which is current (its OnInitDialog
// has run).
template <class Page>
struct SheetWith {
  SheetWith(UiServices& ui, std::unique_ptr<Page> made)
      : sheet(std::make_unique<TreePropSheet::CTreePropSheet>(ui)) {
    sheet->SetTreeViewMode(true, true, true);
    page = sheet->AddPage(std::move(made));
    sheet->Create();
    sheet->show();
  }
  std::unique_ptr<TreePropSheet::CTreePropSheet> sheet;
  Page* page = nullptr;
};

// The main file of `dataFolder` as the project's loader reads it, into an
// application object of its own.
struct SavedConfig {
  explicit SavedConfig(const std::string& dataFolder) {
    reader.m_strDataFolder = dataFolder;
    loaded = reader.m_Config.LoadConfig();
  }
  const CMasterConfig* operator->() const { return &reader.m_Config; }
  CConfigApp reader;
  bool loaded = false;
};

// What is wrong with the texts of the visible controls of `top`: a text
// that does not fit its control (cut off), two controls that overlap, the
// page frame's message wider than the frame. Empty when all is well.
std::vector<std::string> TextProblems(QWidget* top);

// Saves a picture of `widget` as <build>/console-pictures/<name>.png and
// answers its path.
std::string SavePicture(QWidget* widget, const std::string& name);

}  // namespace consoletest
