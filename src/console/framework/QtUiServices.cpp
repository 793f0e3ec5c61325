/*
 * Implements the UI services on Qt dialogs. It covers message boxes built from a button set, the
 * console's own message and input dialogs, file and folder choosers, URL opening and a popup menu.
 * Message boxes show plain text; for a long text they show a shortened beginning, with the full
 * text in the details. Each button carries its answer as a property, which is read back after
 * exec. ShowMsgBox and InputBox run their dialogs through Exec.
 */
#include "console/framework/QtUiServices.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include "console/dialogs/DlgMsgBox.h"
#include "console/dialogs/InputBox.h"
#include "console/framework/ConsoleStrings.h"
#include "console/framework/UiText.h"

namespace {

struct Choice {
  UiServices::Answer answer;
  unsigned text;
  QMessageBox::ButtonRole role;
};

// Maps a button set to its buttons in display order, and the first becomes the default button. A
// value outside the enum falls through to OK alone.
std::vector<Choice> ChoicesOf(UiServices::Buttons buttons) {
  using A = UiServices::Answer;
  const Choice ok{A::Ok, IDS_WIN_OK, QMessageBox::AcceptRole};
  const Choice cancel{A::Cancel, IDS_WIN_CANCEL, QMessageBox::RejectRole};
  const Choice yes{A::Yes, IDS_WIN_YES, QMessageBox::YesRole};
  const Choice no{A::No, IDS_WIN_NO, QMessageBox::NoRole};
  switch (buttons) {
    case UiServices::Buttons::Ok: return {ok};
    case UiServices::Buttons::OkCancel: return {ok, cancel};
    case UiServices::Buttons::YesNo: return {yes, no};
    case UiServices::Buttons::YesNoCancel: return {yes, no, cancel};
  }
  return {ok};
}

// The property name under which each button carries its Answer as an int.
constexpr char kAnswerProperty[] = "answer";

// What a message box shows of a long text (a list of thousands of
// addresses): at most this many lines and characters.
constexpr int kShownLines = 12;
constexpr int kShownChars = 600;

// The beginning of `text` that fits those limits, ended at a blank where
// one is near; empty when the whole text fits.
QString Beginning(const QString& text) {
  int end = 0;
  // Scans until 600 characters or the 12th newline; at that newline the loop stops with end
  // pointing at it.
  for (int lines = 0; end < text.size() && end < kShownChars; ++end)
    if (text[end] == QLatin1Char('\n') && ++lines == kShownLines) break;
  // The whole text fits within the limits: a 500-character text of five lines returns empty and is
  // shown whole, and so is one of exactly 600 characters.
  if (end >= text.size()) return QString();
  // Looks back no further than halfway for a blank to cut at. A 1000-character line whose last
  // blank before 600 is at 580 is cut at 580. A stop at a newline cuts right there, as the newline
  // is itself a blank, and without a blank the cut stays at end.
  for (int blank = end; blank > end / 2; --blank)
    if (text[blank].isSpace()) {
      end = blank;
      break;
    }
  // Blanks at both ends are trimmed, then a space and an ellipsis are added.
  return text.left(end).trimmed() + QStringLiteral(" \u2026");
}

}  // namespace

std::unique_ptr<QMessageBox> QtUiServices::MakeMessageBox(QWidget* parent, const QString& text,
                                                          Buttons buttons, Icon icon,
                                                          const QString& title) {
  auto box = std::make_unique<QMessageBox>(parent);
  // An empty title falls back to the console title.
  box->setWindowTitle(title.isEmpty() ? ResText(IDS_CONSOLE_TITLE) : title);
  // Plain text, so any markup in the message shows as typed.
  box->setTextFormat(Qt::PlainText);
  const QString beginning = Beginning(text);
  if (beginning.isEmpty()) {
    box->setText(text);
  } else {
    box->setText(beginning);
    box->setDetailedText(text);
  }
  switch (icon) {
    case Icon::None: break;
    case Icon::Information: box->setIcon(QMessageBox::Information); break;
    case Icon::Question: box->setIcon(QMessageBox::Question); break;
    case Icon::Warning: box->setIcon(QMessageBox::Warning); break;
    case Icon::Error: box->setIcon(QMessageBox::Critical); break;
  }
  QPushButton* first = nullptr;
  for (const Choice& choice : ChoicesOf(buttons)) {
    QPushButton* button = box->addButton(ResText(choice.text), choice.role);
    button->setProperty(kAnswerProperty, static_cast<int>(choice.answer));
    if (!first) first = button;
  }
  box->setDefaultButton(first);
  return box;
}

UiServices::Answer QtUiServices::ShowMessageBox(QWidget* parent, const QString& text,
                                                Buttons buttons, Icon icon, const QString& title) {
  std::unique_ptr<QMessageBox> box = MakeMessageBox(parent, text, buttons, icon, title);
  box->exec();
  if (QAbstractButton* clicked = box->clickedButton()) {
    const QVariant answer = clicked->property(kAnswerProperty);
    if (answer.isValid()) return static_cast<Answer>(answer.toInt());
  }
  // Closed without a button: Cancel when there is one, else the last choice.
  const std::vector<Choice> choices = ChoicesOf(buttons);
  // For YesNo a close gives No; for Ok it gives Ok.
  for (const Choice& choice : choices)
    if (choice.answer == Answer::Cancel) return Answer::Cancel;
  return choices.back().answer;
}

void QtUiServices::ShowMsgBox(QWidget* parent, const QString& message, const QString& caption) {
  CDlgMsgBox box(parent);
  box.m_strCaption = caption;
  box.m_strMessage = message;
  Exec(box);
}

bool QtUiServices::InputBox(QWidget* parent, const QString& caption, const QString& prompt,
                            QString& value) {
  CInputBox box(parent);
  box.m_strCaption = caption;
  box.m_strPrompt = prompt;
  box.m_strValue = value;
  // On refusal the caller's value is left as it was.
  if (Exec(box) != QDialog::Accepted) return false;
  value = box.m_strValue;
  return true;
}

QString QtUiServices::OpenFileName(QWidget* parent, const QString& title, const QString& folder,
                                   const QString& filter) {
  return QFileDialog::getOpenFileName(parent, title, folder, filter);
}

QStringList QtUiServices::OpenFileNames(QWidget* parent, const QString& title,
                                        const QString& folder, const QString& filter) {
  return QFileDialog::getOpenFileNames(parent, title, folder, filter);
}

QString QtUiServices::SaveFileName(QWidget* parent, const QString& title, const QString& path,
                                   const QString& filter) {
  return QFileDialog::getSaveFileName(parent, title, path, filter);
}

QString QtUiServices::FolderName(QWidget* parent, const QString& title, const QString& folder) {
  return QFileDialog::getExistingDirectory(parent, title, folder);
}

bool QtUiServices::OpenUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

int QtUiServices::ContextMenu(QWidget* parent, const QPoint& globalPos, const QStringList& items) {
  QMenu menu(parent);
  std::vector<QAction*> actions;
  for (const QString& item : items) actions.push_back(menu.addAction(item));
  QAction* chosen = menu.exec(globalPos);
  // Answers the index into items of the chosen entry, or -1 when the menu is dismissed.
  for (size_t i = 0; i < actions.size(); ++i)
    if (actions[i] == chosen) return static_cast<int>(i);
  return -1;
}

// ShowMsgBox and InputBox run their dialogs through this override, so a class derived from this
// one can change how they run.
int QtUiServices::Exec(QDialog& dialog) { return dialog.exec(); }
