/*
 * Shows one caller-set message under a caller-set or default caption. Both fields are read only in
 * OnInitDialog, so they must be set before the dialog initialises.
 */
#include "console/dialogs/DlgMsgBox.h"

#include "ui_DlgMsgBox.h"

#include "console/framework/ConsoleStrings.h"
#include "console/framework/UiText.h"

CDlgMsgBox::CDlgMsgBox(QWidget* parent)
    : CExtResizableDialog(parent), m_ui(std::make_unique<Ui::CDlgMsgBox>()) {
  m_ui->setupUi(this);
  SetStringTexts(this);
}

CDlgMsgBox::~CDlgMsgBox() = default;

void CDlgMsgBox::OnInitDialog() {
  setWindowTitle(m_strCaption.isEmpty() ? ResText(IDS_CONSOLE_TITLE) : m_strCaption);
  m_ui->c1051->setText(m_strMessage);
}
