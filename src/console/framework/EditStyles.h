#pragma once
#include <optional>

class QLineEdit;
class QString;

// Windows edit styles that the dialog templates use, on a QLineEdit.
// ES_LOWERCASE: every letter typed or pasted becomes lower case.
void SetLowerCaseEntry(QLineEdit* edit);
// ES_NUMBER: only digits can be typed.
void SetDigitsOnlyEntry(QLineEdit* edit);

// An edit's text read as a decimal number, as the original's atoi: leading
// blanks skipped, reading stops at the first character that is no digit, no
// digits give 0; a value above INT_MAX gives INT_MAX.
int DecimalValue(const QString& text);

// A port field's text as a port: digits only and 1-65535 (D42); none for
// anything else (empty, a letter among the digits, out of range).
std::optional<int> PortOf(const QString& text);
