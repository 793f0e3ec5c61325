#pragma once
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QUrl>

class QDialog;
class QWidget;

// Every modal interaction of the console goes through this one interface:
// message boxes, the console's own message and input dialogs, file and
// folder pickers, opening a file or web address in the desktop's viewer, a
// context menu's choice, and running any dialog or sheet modally.
// Production uses QtUiServices; tests install a scripted fake that records
// what was asked and answers, so no test ever waits on a real dialog.
//
// Texts passed in are shown as plain text: nothing here interprets
// rich text.
class UiServices {
 public:
  virtual ~UiServices() = default;

  enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel };
  enum class Icon { None, Information, Question, Warning, Error };
  enum class Answer { Ok, Cancel, Yes, No };

  // A message box (the system's on Windows). An empty title means string
  // 697 "Quorvex Trovanix 2008 Administrator". Button texts come from the
  // string tables. Texts of both boxes may quote outside text (a server's
  // reply, an error, a link): they are shown with their secrets masked.
  Answer MessageBox(QWidget* parent, const QString& text, Buttons buttons = Buttons::Ok,
                    Icon icon = Icon::None, const QString& title = QString()) {
    return ShowMessageBox(parent, Masked(text), buttons, icon, title);
  }

  // CDlgMsgBox: one text with an OK button; an empty caption
  // means string 697.
  void MsgBox(QWidget* parent, const QString& message, const QString& caption = QString()) {
    ShowMsgBox(parent, Masked(message), caption);
  }

  // CInputBox: true on OK with `value` holding the text
  // entered; on Cancel `value` keeps what the caller put there.
  virtual bool InputBox(QWidget* parent, const QString& caption, const QString& prompt,
                        QString& value) = 0;

  // File and folder pickers; an empty result means cancelled. `filter` is
  // a Qt name filter ("Text files (*.txt)").
  virtual QString OpenFileName(QWidget* parent, const QString& title, const QString& folder,
                               const QString& filter = QString()) = 0;
  // Several files at once; empty when cancelled.
  virtual QStringList OpenFileNames(QWidget* parent, const QString& title, const QString& folder,
                                    const QString& filter = QString()) = 0;
  virtual QString SaveFileName(QWidget* parent, const QString& title, const QString& path,
                               const QString& filter = QString()) = 0;
  virtual QString FolderName(QWidget* parent, const QString& title, const QString& folder) = 0;

  // Opens a file or web address in the desktop's viewer (a URL, never a
  // command line); false when nothing could open it.
  virtual bool OpenUrl(const QUrl& url) = 0;

  // A context menu of `items` at `globalPos`; the index chosen, or -1.
  virtual int ContextMenu(QWidget* parent, const QPoint& globalPos, const QStringList& items) = 0;

  // Runs a dialog or sheet modally and answers its result code
  // (QDialog::exec in production; a test's script otherwise).
  virtual int Exec(QDialog& dialog) = 0;

 protected:
  virtual Answer ShowMessageBox(QWidget* parent, const QString& text, Buttons buttons, Icon icon,
                                const QString& title) = 0;
  virtual void ShowMsgBox(QWidget* parent, const QString& message, const QString& caption) = 0;

 private:
  static QString Masked(const QString& text);
};
