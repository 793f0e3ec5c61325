/*
 * Handles the postmaster page, the last page of the SMTP wizard. Each change to the address
 * recomputes the buttons, and Finish is enabled only while CUtil::IsValidEmail accepts the text.
 * The address is copied to m_strPostmaster on Finish.
 */
#include "console/wizards/SetupwizPostmaster.h"

#include "ui_SetupwizPostmaster.h"

#include "common/Util.h"
#include "console/framework/EditStyles.h"
#include "console/framework/ExtResizablePropertySheet.h"
#include "console/framework/UiText.h"

CSetupwizPostmaster::CSetupwizPostmaster(const CUtil& util)
    : CExtResizablePropertyPage(247, 0),
      m_Util(util),
      m_ui(std::make_unique<Ui::CSetupwizPostmaster>()) {
  m_ui->setupUi(this);
  SetStringTexts(this);
  // The address is typed in lower case.
  SetLowerCaseEntry(m_ui->c1121);
  connect(m_ui->c1121, &QLineEdit::textChanged, this, [this] { OnAddressChanged(); });
}

CSetupwizPostmaster::~CSetupwizPostmaster() = default;

int CSetupwizPostmaster::WizardButtons() const {
  const std::string address = m_ui->c1121->text().toStdString();
  // An empty text counts as invalid without calling IsValidEmail.
  const bool valid = !address.empty() && m_Util.IsValidEmail(address);
  return CExtResizablePropertySheet::PSWIZB_BACK |
         (valid ? CExtResizablePropertySheet::PSWIZB_FINISH
                : CExtResizablePropertySheet::PSWIZB_DISABLEDFINISH);
}

void CSetupwizPostmaster::OnAddressChanged() {
  // A text change while another page is current must not overwrite that page's buttons.
  if (GetSheet() && GetSheet()->GetActivePage() == this)
    GetSheet()->SetWizardButtons(WizardButtons());
}

bool CSetupwizPostmaster::OnSetActive() {
  GetSheet()->SetWizardButtons(WizardButtons());
  return true;
}

int CSetupwizPostmaster::OnWizardBack() {
  // Before the base class moves back, the buttons are set to Back and Next, the buttons the host
  // page offers.
  GetSheet()->SetWizardButtons(CExtResizablePropertySheet::PSWIZB_BACK |
                               CExtResizablePropertySheet::PSWIZB_NEXT);
  return CExtResizablePropertyPage::OnWizardBack();
}

bool CSetupwizPostmaster::OnWizardFinish() {
  // The address is stored only on Finish; earlier passes through this page leave m_strPostmaster
  // unchanged.
  m_strPostmaster = m_ui->c1121->text();
  return CExtResizablePropertyPage::OnWizardFinish();
}
