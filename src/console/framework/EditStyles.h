#pragma once

class QLineEdit;

// Windows edit styles that the dialog templates use, on a QLineEdit.
// ES_LOWERCASE: every letter typed or pasted becomes lower case.
void SetLowerCaseEntry(QLineEdit* edit);
// ES_NUMBER: only digits can be typed.
void SetDigitsOnlyEntry(QLineEdit* edit);
