/*
 * Builds the account wizard's sheet and runs it modally. Each page's public fields are read only
 * after the sheet ends with Finish. The values are then copied into a new account, together with
 * fixed defaults for the settings the wizard does not ask for.
 */
#include "console/wizards/PropSheetAccountWizard.h"

#include <memory>

#include "common/Util.h"
#include "config/MasterConfig.h"
#include "console/framework/UiText.h"
#include "console/wizards/AccwizPages.h"

CPropSheetAccountWizard::CPropSheetAccountWizard(UiServices& ui, QWidget* parent)
    : CExtResizablePropertySheet(ui, parent) {
  // Wizard mode must be set on the sheet before its pages are added and shown.
  SetWizardMode();
  setWindowTitle(ResText(90));
}

CAccounts* RunAccountWizard(CMasterConfig& config, const CUtil& util, int& noConfig, UiServices& ui,
                            QWidget* parent) {
  CPropSheetAccountWizard sheet(ui, parent);
  // The welcome page is added only when `noConfig` is nonzero.
  if (noConfig) sheet.AddPage(std::make_unique<CAccwizWelcome>());
  auto* name = sheet.AddPage(std::make_unique<CAccwizAccname>(config, util, ui));
  auto* server = sheet.AddPage(std::make_unique<CAccwizPOP3server>(ui));
  auto* user = sheet.AddPage(std::make_unique<CAccwizUsername>());
  auto* password = sheet.AddPage(std::make_unique<CAccwizPassword>(ui));
  auto* type = sheet.AddPage(std::make_unique<CAccwizAcctype>());
  auto* dest = sheet.AddPage(std::make_unique<CAccwizMaildest>());
  // Any end other than Finish returns here, before `config` is touched.
  if (sheet.DoModal() != CExtResizablePropertySheet::ID_WIZFINISH) return nullptr;

  // The sanitized form becomes both the name and the folder, the same form the name page checked
  // for duplicates.
  const std::string accountName = util.SanitizeChars(name->m_strName.toStdString());
  CAccounts* account = config.AddAccount(accountName);
  account->m_DATADIR = accountName;
  account->m_DEST = dest->m_strDest.toStdString();
  account->ParseDomains();
  account->m_USESCHEDULEDDELETING = 0;
  account->m_SCHEDULEDDELETINGDAYS = 3;
  account->m_ISMULTIPLE = type->m_nDomain;
  account->m_ALLOWANONYMOUS = 1;
  account->m_SENDTOPOSTMASTER = 1;
  account->m_LEAVEMAIL = 0;
  account->m_PULL = 0;
  account->m_POPHOST = server->m_strHost.toStdString();
  account->m_SERVERTYPE = server->m_nServerType;
  // Server types 2 and above turn SSL on; for example, index 3 gives 1 and index 1 gives 0.
  account->m_USESSL = server->m_nServerType >= 2 ? 1 : 0;
  account->m_PWD = password->m_strPassword.toStdString();
  account->m_UID = user->m_strUser.toStdString();
  account->m_PORT = server->m_nPort;
  account->m_SMTPSERVER = config.GetDefaultSMTPServerIndex();
  // Clearing `noConfig` makes the next run of the wizard skip the welcome page.
  noConfig = 0;
  return account;
}
