/*
 * Shows a caption, a prompt and an initial value set by the caller, and on OK copies the edited
 * texts back into the public fields.
 */
#include "console/dialogs/InputBox.h"

#include "ui_InputBox.h"

#include "console/framework/UiText.h"

CInputBox::CInputBox(QWidget* parent)
    : CExtResizableDialog(parent), m_ui(std::make_unique<Ui::CInputBox>()) {
  m_ui->setupUi(this);
  SetStringTexts(this);
}

CInputBox::~CInputBox() = default;

void CInputBox::OnInitDialog() {
  setWindowTitle(m_strCaption);
  m_ui->c1092->setText(m_strPrompt);
  m_ui->c349->setText(m_strValue);
}

void CInputBox::accept() {
  // The prompt field is read back too, not only the value.
  m_strPrompt = m_ui->c1092->text();
  m_strValue = m_ui->c349->text();
  CExtResizableDialog::accept();
}
