#pragma once
#include "console/framework/ExtResizablePropertySheet.h"

class CAccounts;
class CMasterConfig;
class CUtil;

// The account wizard's sheet: welcome (first run only), name, mail
// server, user name, password, account type, destination. The help button
// and the help file are not built: no help file exists on Linux.
class CPropSheetAccountWizard : public CExtResizablePropertySheet {
  Q_OBJECT

 public:
  explicit CPropSheetAccountWizard(UiServices& ui, QWidget* parent = nullptr);
};

// Runs the account wizard over `parent`, with the welcome page when
// `noConfig` is set. On Finish appends the new account to config.m_Accounts
// (its name and folder the typed name with every character other than '-',
// digits, letters and '_' made '_'), clears `noConfig` and answers the
// account; any other end changes nothing and answers null.
CAccounts* RunAccountWizard(CMasterConfig& config, const CUtil& util, int& noConfig, UiServices& ui,
                            QWidget* parent);
