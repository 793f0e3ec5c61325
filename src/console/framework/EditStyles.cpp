/*
 * Makes line edits behave like the lower-case and digits-only edit styles, and reads edit text as
 * a decimal number or as a port. The two entry functions hand the edit a validator parented to it,
 * so the edit owns it. The two readers only look at the text, one character at a time.
 */
#include "console/framework/EditStyles.h"

#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <climits>

#include "common/NetPort.h"

namespace {

class LowerCaseValidator : public QValidator {
 public:
  using QValidator::QValidator;
  // Lowers whatever the edit holds after each change, typed or pasted, and never rejects it, so
  // the edit shows the lowered text.
  State validate(QString& input, int&) const override {
    input = input.toLower();
    return Acceptable;
  }
};

}  // namespace

void SetLowerCaseEntry(QLineEdit* edit) {
  edit->setValidator(new LowerCaseValidator(edit));
  // The validator acts only on later input, so the text already there is lowered here.
  edit->setText(edit->text().toLower());
}

void SetDigitsOnlyEntry(QLineEdit* edit) {
  edit->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
}

int DecimalValue(const QString& text) {
  qsizetype i = 0;
  while (i < text.size() && text[i].isSpace()) ++i;
  long long value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    // Building in a long long lets the value pass INT_MAX before the check. "99999999999" stops at
    // the eleventh digit and gives INT_MAX.
    value = value * 10 + (text[i].unicode() - u'0');
    if (value > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(value);
}

std::optional<int> PortOf(const QString& text) {
  // Five digits at most keep the value at 99999 or below, so the int cannot overflow before
  // IsValidPort sees it.
  if (text.isEmpty() || text.size() > 5) return std::nullopt;
  int value = 0;
  for (const QChar c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + (c.unicode() - u'0');
  }
  if (!IsValidPort(value)) return std::nullopt;
  return value;
}
