#pragma once
#include <QDialog>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "console/framework/UiServices.h"

namespace consoletest {

// The UiServices of the tests: records every question in `asked`, in order,
// and answers from the scripts queued per kind. A question without a script
// gets the cautious answer: Cancel (or No, or OK when that is all there
// is), nothing entered or chosen, a dialog cancelled. An answer or script
// still queued when it is destroyed fails the test: the question it was
// meant for was never asked.
class ScriptedUi : public UiServices {
 public:
  ~ScriptedUi() override;

  enum class Kind {
    MessageBox,
    MsgBox,
    InputBox,
    OpenFile,
    SaveFile,
    Folder,
    OpenUrl,
    Menu,
    Dialog
  };
  struct Asked {
    Kind kind;
    QString title;  // window title (empty: the default one)
    QString text;   // message, prompt, folder, first menu item, URL, or a
                    // dialog's class name
  };
  std::vector<Asked> asked;

  std::deque<Answer> messageAnswers;
  std::deque<std::optional<QString>> inputAnswers;  // none: Cancel
  std::deque<QString> pathAnswers;                  // file and folder pickers
  std::deque<QStringList> pathListAnswers;          // pickers of several files
  std::deque<int> menuAnswers;
  // A dialog's script gets the dialog shown (not running modally), works it
  // as a user would (QTest, Press... of a sheet) and answers its result
  // code.
  std::deque<std::function<int(QDialog&)>> dialogScripts;

  // The texts asked of one kind.
  QStringList TextsOf(Kind kind) const;
  int CountOf(Kind kind) const;

  Answer ShowMessageBox(QWidget* parent, const QString& text, Buttons buttons, Icon icon,
                        const QString& title) override;
  void ShowMsgBox(QWidget* parent, const QString& message, const QString& caption) override;
  bool InputBox(QWidget* parent, const QString& caption, const QString& prompt,
                QString& value) override;
  QString OpenFileName(QWidget* parent, const QString& title, const QString& folder,
                       const QString& filter) override;
  QStringList OpenFileNames(QWidget* parent, const QString& title, const QString& folder,
                            const QString& filter) override;
  QString SaveFileName(QWidget* parent, const QString& title, const QString& path,
                       const QString& filter) override;
  QString FolderName(QWidget* parent, const QString& title, const QString& folder) override;
  bool OpenUrl(const QUrl& url) override;
  int ContextMenu(QWidget* parent, const QPoint& globalPos, const QStringList& items) override;
  int Exec(QDialog& dialog) override;

 private:
  QString NextPath();
};

}  // namespace consoletest
