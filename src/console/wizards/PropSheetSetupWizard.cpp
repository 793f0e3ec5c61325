#include "console/wizards/PropSheetSetupWizard.h"

#include <climits>
#include <memory>

#include "config/MasterConfig.h"
#include "console/framework/UiText.h"
#include "console/wizards/SetupwizPostmaster.h"
#include "console/wizards/SetupwizSMTPhost.h"
#include "console/wizards/SetupwizWelcome.h"

namespace {

// The port text read as a decimal integer: leading blanks skipped, reading
// stops at the first character that is no digit, no digits give 0.
int PortNumber(const QString& text) {
  qsizetype i = 0;
  while (i < text.size() && text[i].isSpace()) ++i;
  long long value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i].unicode() - u'0');
    if (value > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(value);
}

}  // namespace

CPropSheetSetupWizard::CPropSheetSetupWizard(UiServices& ui, QWidget* parent)
    : CExtResizablePropertySheet(ui, parent) {
  SetWizardMode();
  setWindowTitle(ResText(562));
}

bool RunSetupWizard(CMasterConfig& config, const CUtil& util, UiServices& ui, QWidget* parent) {
  CPropSheetSetupWizard sheet(ui, parent);
  sheet.AddPage(std::make_unique<CSetupwizWelcome>());
  CSetupwizSMTPhost* host = sheet.AddPage(std::make_unique<CSetupwizSMTPhost>());
  CSetupwizPostmaster* postmaster = sheet.AddPage(std::make_unique<CSetupwizPostmaster>(util));
  if (sheet.DoModal() != CExtResizablePropertySheet::ID_WIZFINISH) return false;

  const std::string name = host->m_strHost.toStdString();
  const CSMTPConfig server(name, name, PortNumber(host->m_strPort),
                           postmaster->m_strPostmaster.toStdString(), 0, 0, std::string(),
                           std::string(), 0, 1);
  config.m_SMTPServers.push_back(server);
  return true;
}
