/*
 * Sets up the SMTP wizard's welcome page, which offers only Next because there is nothing to fill.
 */
#include "console/wizards/SetupwizWelcome.h"

#include "ui_SetupwizWelcome.h"

#include "console/framework/ExtResizablePropertySheet.h"
#include "console/framework/UiText.h"

CSetupwizWelcome::CSetupwizWelcome()
    : CExtResizablePropertyPage(214, 0), m_ui(std::make_unique<Ui::CSetupwizWelcome>()) {
  m_ui->setupUi(this);
  SetStringTexts(this);
}

CSetupwizWelcome::~CSetupwizWelcome() = default;

bool CSetupwizWelcome::OnSetActive() {
  // There is no page before this one, so Back is left out.
  GetSheet()->SetWizardButtons(CExtResizablePropertySheet::PSWIZB_NEXT);
  return true;
}
