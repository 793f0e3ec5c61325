/*
 * Asks for a destination address and, on OK only, stores the typed text in m_strAddress.
 */
#include "console/dialogs/RSSDest.h"

#include "ui_RSSDest.h"

#include "console/framework/UiText.h"

CRSSDest::CRSSDest(QWidget* parent)
    : CExtResizableDialog(parent), m_ui(std::make_unique<Ui::CRSSDest>()) {
  m_ui->setupUi(this);
  SetStringTexts(this);
}

CRSSDest::~CRSSDest() = default;

void CRSSDest::accept() {
  m_strAddress = m_ui->c324->text();
  CExtResizableDialog::accept();
}
