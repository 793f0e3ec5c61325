/*
 * Builds the first-run SMTP wizard: welcome, host and postmaster pages. After Finish it turns the
 * host and postmaster entries into one CSMTPConfig and appends it to the configuration.
 */
#include "console/wizards/PropSheetSetupWizard.h"

#include <memory>

#include "config/MasterConfig.h"
#include "console/framework/EditStyles.h"
#include "console/framework/UiText.h"
#include "console/wizards/SetupwizPostmaster.h"
#include "console/wizards/SetupwizSMTPhost.h"
#include "console/wizards/SetupwizWelcome.h"

CPropSheetSetupWizard::CPropSheetSetupWizard(UiServices& ui, QWidget* parent)
    : CExtResizablePropertySheet(ui, parent) {
  SetWizardMode();
  setWindowTitle(ResText(562));
}

bool RunSetupWizard(CMasterConfig& config, const CUtil& util, UiServices& ui, QWidget* parent) {
  CPropSheetSetupWizard sheet(ui, parent);
  sheet.AddPage(std::make_unique<CSetupwizWelcome>());
  CSetupwizSMTPhost* host = sheet.AddPage(std::make_unique<CSetupwizSMTPhost>(ui));
  CSetupwizPostmaster* postmaster = sheet.AddPage(std::make_unique<CSetupwizPostmaster>(util));
  // Cancel or any other end returns before the server list is changed.
  if (sheet.DoModal() != CExtResizablePropertySheet::ID_WIZFINISH) return false;

  const std::string name = host->m_strHost.toStdString();
  // The host text is passed twice, once for each of the first two arguments. The port text was
  // already accepted by PortOf on the host page, so DecimalValue reads it as a number.
  const CSMTPConfig server(name, name, DecimalValue(host->m_strPort),
                           postmaster->m_strPostmaster.toStdString(), 0, 0, std::string(),
                           std::string(), 0, 1);
  config.m_SMTPServers.push_back(server);
  return true;
}
