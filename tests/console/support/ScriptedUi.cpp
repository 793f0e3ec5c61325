/*
 * Implements the test version of UiServices. Every override first appends an Asked record of its
 * kind to `asked`, then takes the front entry of its own queue, or gives a cautious default when
 * the queue is empty. The open, save and folder pickers all draw from the single pathAnswers queue
 * through NextPath, so paths must be queued in the order those pickers are asked, whatever their
 * kind. The destructor turns any entry left in any queue into a non-fatal test failure.
 */
#include "console/support/ScriptedUi.h"

#include <gtest/gtest.h>

#include <QApplication>

namespace consoletest {

ScriptedUi::~ScriptedUi() {
  // The counts are taken before any failure is reported; ADD_FAILURE does not return, so every
  // leftover queue is reported.
  const std::pair<const char*, size_t> queues[] = {
      {"message box answers", messageAnswers.size()},
      {"input box answers", inputAnswers.size()},
      {"picker answers", pathAnswers.size()},
      {"picker answers of several files", pathListAnswers.size()},
      {"menu answers", menuAnswers.size()},
      {"dialog scripts", dialogScripts.size()},
  };
  for (const auto& [what, left] : queues)
    if (left) ADD_FAILURE() << left << " " << what << " queued but never used";
}

// Keeps the order in which the questions were asked.
QStringList ScriptedUi::TextsOf(Kind kind) const {
  QStringList texts;
  for (const Asked& a : asked)
    if (a.kind == kind) texts << a.text;
  return texts;
}

int ScriptedUi::CountOf(Kind kind) const { return static_cast<int>(TextsOf(kind).size()); }

UiServices::Answer ScriptedUi::ShowMessageBox(QWidget*, const QString& text, Buttons buttons,
                                              Icon, const QString& title) {
  // The title goes into the `title` field and the message into `text`, the opposite of their order
  // in the parameters.
  asked.push_back({Kind::MessageBox, title, text});
  if (!messageAnswers.empty()) {
    const Answer answer = messageAnswers.front();
    messageAnswers.pop_front();
    return answer;
  }
  // Without a queued answer: Ok for a box with only OK, No for Yes/No, and Cancel for every other
  // set of buttons.
  switch (buttons) {
    case Buttons::Ok: return Answer::Ok;
    case Buttons::YesNo: return Answer::No;
    default: return Answer::Cancel;
  }
}

void ScriptedUi::ShowMsgBox(QWidget*, const QString& message, const QString& caption) {
  asked.push_back({Kind::MsgBox, caption, message});
}

bool ScriptedUi::InputBox(QWidget*, const QString& caption, const QString& prompt, QString& value) {
  asked.push_back({Kind::InputBox, caption, prompt});
  // An empty queue and a queued nullopt both answer Cancel and leave `value` untouched. Only the
  // nullopt uses up a queue entry.
  if (inputAnswers.empty() || !inputAnswers.front()) {
    if (!inputAnswers.empty()) inputAnswers.pop_front();
    return false;
  }
  value = *inputAnswers.front();
  inputAnswers.pop_front();
  return true;
}

// Shared by the open, save and folder pickers; an empty string means nothing was chosen.
QString ScriptedUi::NextPath() {
  if (pathAnswers.empty()) return QString();
  QString path = pathAnswers.front();
  pathAnswers.pop_front();
  return path;
}

QString ScriptedUi::OpenFileName(QWidget*, const QString& title, const QString&, const QString&) {
  // Unlike OpenFileNames, this picker records no folder as its text.
  asked.push_back({Kind::OpenFile, title, QString()});
  return NextPath();
}

QStringList ScriptedUi::OpenFileNames(QWidget*, const QString& title, const QString& folder,
                                      const QString&) {
  asked.push_back({Kind::OpenFile, title, folder});
  if (pathListAnswers.empty()) return {};
  QStringList paths = pathListAnswers.front();
  pathListAnswers.pop_front();
  return paths;
}

QString ScriptedUi::SaveFileName(QWidget*, const QString& title, const QString& path,
                                 const QString&) {
  asked.push_back({Kind::SaveFile, title, path});
  return NextPath();
}

QString ScriptedUi::FolderName(QWidget*, const QString& title, const QString& folder) {
  asked.push_back({Kind::Folder, title, folder});
  return NextPath();
}

bool ScriptedUi::OpenUrl(const QUrl& url) {
  asked.push_back({Kind::OpenUrl, QString(), url.toString()});
  return true;
}

int ScriptedUi::ContextMenu(QWidget*, const QPoint&, const QStringList& items) {
  // Only the first item is recorded; value(0) gives an empty string for an empty menu. -1 means no
  // item was chosen.
  asked.push_back({Kind::Menu, QString(), items.value(0)});
  if (menuAnswers.empty()) return -1;
  const int choice = menuAnswers.front();
  menuAnswers.pop_front();
  return choice;
}

int ScriptedUi::Exec(QDialog& dialog) {
  asked.push_back(
      {Kind::Dialog, dialog.windowTitle(), QString::fromLatin1(dialog.metaObject()->className())});
  // Without a script, the dialog is rejected without being shown, so the caller sees a cancelled
  // dialog.
  if (dialogScripts.empty()) {
    dialog.reject();
    return dialog.result();
  }
  // The script is moved out before the pop, because pop_front destroys the queued entry.
  std::function<int(QDialog&)> script = std::move(dialogScripts.front());
  dialogScripts.pop_front();
  dialog.show();
  // Lets the shown dialog lay itself out and handle its pending events before the script starts
  // working it.
  QApplication::processEvents();
  // The script's return value is what the caller gets, whatever the dialog's own result code is.
  const int result = script(dialog);
  dialog.hide();
  return result;
}

}  // namespace consoletest
