/*
 * Handles the SMTP host page. Next is always enabled, and OnWizardNext rejects an empty host or a
 * port text that PortOf refuses, showing the matching message. Only when both checks pass are the
 * texts stored for RunSetupWizard.
 */
#include "console/wizards/SetupwizSMTPhost.h"

#include "ui_SetupwizSMTPhost.h"

#include "console/framework/ConsoleStrings.h"
#include "console/framework/EditStyles.h"
#include "console/framework/ExtResizablePropertySheet.h"
#include "console/framework/UiServices.h"
#include "console/framework/UiText.h"

CSetupwizSMTPhost::CSetupwizSMTPhost(UiServices& ui)
    : CExtResizablePropertyPage(238, 0), m_Ui(ui), m_ui(std::make_unique<Ui::CSetupwizSMTPhost>()) {
  m_ui->setupUi(this);
  SetStringTexts(this);
  // Only digits can be typed, yet PortOf still checks the value.
  SetDigitsOnlyEntry(m_ui->c1151);
}

CSetupwizSMTPhost::~CSetupwizSMTPhost() = default;

bool CSetupwizSMTPhost::OnSetActive() {
  GetSheet()->SetWizardButtons(CExtResizablePropertySheet::PSWIZB_BACK |
                               CExtResizablePropertySheet::PSWIZB_NEXT);
  return true;
}

int CSetupwizSMTPhost::OnWizardNext() {
  // Only the first failing check is reported: an empty host is reported before a bad port.
  unsigned refused = 0;
  if (m_ui->c844->text().isEmpty())
    refused = 668;  // "Please specify a smtp server."
  else if (!PortOf(m_ui->c1151->text()))
    refused = IDS_BAD_PORT;
  if (refused) {
    m_Ui.MessageBox(this, ResText(refused));
    return -1;
  }
  // Both texts are stored only after both checks pass.
  m_strHost = m_ui->c844->text();
  m_strPort = m_ui->c1151->text();
  return CExtResizablePropertyPage::OnWizardNext();
}
