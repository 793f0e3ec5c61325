/*
 * Loads string-table texts, fills printf-style conversions by plain substitution, and sets
 * numbered texts on the widgets of a form.
 */
#include "console/framework/UiText.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QWidget>

#include "common/StringTable.h"

QString ResText(unsigned id) { return QString::fromStdString(LoadResString(id)); }

// Example: "%d files in %s" with {"3", "inbox"} gives "3 files in inbox"; flags such as "%-5s" are
// skipped up to the letter and ignored.
QString FormatText(const QString& format, std::initializer_list<QString> args) {
  static const QString kFlags = QStringLiteral("-+ #0123456789.*hlLqjzt");
  QString out;
  auto next = args.begin();
  for (qsizetype i = 0; i < format.size(); ++i) {
    const QChar c = format[i];
    // A '%' as the last character is copied as it is.
    if (c != u'%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    if (format[i + 1] == u'%') {
      out += u'%';
      ++i;
      continue;
    }
    qsizetype end = i + 1;
    while (end < format.size() && kFlags.contains(format[end])) ++end;
    // Without a letter after the flags this is no conversion: the '%' is copied and scanning
    // resumes at the next character.
    if (end == format.size() || !format[end].isLetter()) {
      out += c;
      continue;
    }
    // A conversion with no argument left becomes nothing; extra arguments are ignored.
    if (next != args.end()) out += *next++;
    i = end;
  }
  return out;
}

QString ResFormat(unsigned id, std::initializer_list<QString> args) {
  return FormatText(ResText(id), args);
}

// Replaces the two characters backslash and n, not an escape sequence.
QString WithLineBreaks(const QString& text) {
  QString out = text;
  out.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
  return out;
}

namespace {

// Checked in order: label, button, line edit, group box. Otherwise a widget inside a
// QStackedWidget owned by a QTabWidget that lists it gets that tab's text, and any other widget
// gets the window title.
void SetStringText(QWidget* widget, const QString& text) {
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setText(text);
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    button->setText(text);
  } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    edit->setText(text);
  } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
    group->setTitle(text);
  } else {
    auto* stack = qobject_cast<QStackedWidget*>(widget->parentWidget());
    auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
    if (tabs && tabs->indexOf(widget) >= 0)
      tabs->setTabText(tabs->indexOf(widget), text);
    else
      widget->setWindowTitle(text);
  }
}

void SetIfNumbered(QWidget* widget) {
  const QVariant id = widget->property(kStringIdProperty);
  // Widgets without the property keep the text from the .ui.
  if (id.isValid()) SetStringText(widget, ResText(id.toUInt()));
}

}  // namespace

void SetStringTexts(QWidget* form) {
  SetIfNumbered(form);
  // findChildren searches recursively, so nested widgets are included.
  for (QWidget* child : form->findChildren<QWidget*>()) SetIfNumbered(child);
}
