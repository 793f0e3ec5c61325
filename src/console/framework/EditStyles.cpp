#include "console/framework/EditStyles.h"

#include <QLineEdit>
#include <QRegularExpressionValidator>

namespace {

class LowerCaseValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int&) const override {
    input = input.toLower();
    return Acceptable;
  }
};

}  // namespace

void SetLowerCaseEntry(QLineEdit* edit) {
  edit->setValidator(new LowerCaseValidator(edit));
  edit->setText(edit->text().toLower());
}

void SetDigitsOnlyEntry(QLineEdit* edit) {
  edit->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
}
