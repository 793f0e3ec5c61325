#pragma once
#include <QString>
#include <initializer_list>
#include <string>

class QWidget;

// Texts of the console. Every text the console shows comes from the string
// tables (resources/strings/en.txt and de.txt) in the current language,
// which the console sets from the application's language at its start.

// Name of the dynamic property that carries a control's string number in a
// form (.ui): <property name="stringId"><number>206</number></property>.
inline constexpr char kStringIdProperty[] = "stringId";

// A text of the layers below (UTF-8) as the widgets take it.
inline QString Q(const std::string& text) { return QString::fromStdString(text); }

// Text of string `id`; empty when the table has none.
QString ResText(unsigned id);

// `format` with its printf conversions (%s, %d, %u, ...) replaced in order by
// `args`, taken as they are; "%%" gives "%". Table texts never become a
// printf format.
QString FormatText(const QString& format, std::initializer_list<QString> args);
QString ResFormat(unsigned id, std::initializer_list<QString> args);

// Every pair of the two characters backslash and n becomes a line break
// (string 258 stores its line breaks so).
QString WithLineBreaks(const QString& text);

// Sets the texts of `form` and of every widget below it that carries the
// "stringId" property, from the current language: labels, buttons and edits
// get their text, group boxes their title, a page of a tab widget its tab
// text, any other widget (the form itself) its window title. Called once
// when a form is built; the .ui holds the English text for the designer.
void SetStringTexts(QWidget* form);
