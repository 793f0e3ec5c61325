#pragma once
#include <QString>
#include <QWidget>
#include <ostream>
#include <string>
#include <vector>

#include "common/StringTable.h"
#include "engine/app/TrovanixApp.h"
#include "support/TestEnv.h"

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

// What is wrong with the texts of the visible controls of `top`: a text
// that does not fit its control (cut off), two controls that overlap, the
// page frame's message wider than the frame. Empty when all is well.
std::vector<std::string> TextProblems(QWidget* top);

// Saves a picture of `widget` as <build>/console-pictures/<name>.png and
// answers its path.
std::string SavePicture(QWidget* widget, const std::string& name);

}  // namespace consoletest
