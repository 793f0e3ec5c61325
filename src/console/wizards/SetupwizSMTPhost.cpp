#include "console/wizards/SetupwizSMTPhost.h"

#include "ui_SetupwizSMTPhost.h"

#include "console/framework/EditStyles.h"
#include "console/framework/ExtResizablePropertySheet.h"
#include "console/framework/UiText.h"

CSetupwizSMTPhost::CSetupwizSMTPhost()
    : CExtResizablePropertyPage(238, 0), m_ui(std::make_unique<Ui::CSetupwizSMTPhost>()) {
  m_ui->setupUi(this);
  SetStringTexts(this);
  SetDigitsOnlyEntry(m_ui->c1151);
}

CSetupwizSMTPhost::~CSetupwizSMTPhost() = default;

bool CSetupwizSMTPhost::OnSetActive() {
  GetSheet()->SetWizardButtons(CExtResizablePropertySheet::PSWIZB_BACK |
                               CExtResizablePropertySheet::PSWIZB_NEXT);
  return true;
}

int CSetupwizSMTPhost::OnWizardNext() {
  m_strHost = m_ui->c844->text();
  m_strPort = m_ui->c1151->text();
  return CExtResizablePropertyPage::OnWizardNext();
}
