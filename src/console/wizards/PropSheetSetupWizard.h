#pragma once
#include "console/framework/ExtResizablePropertySheet.h"

class CMasterConfig;
class CUtil;

// The first-run SMTP wizard's sheet: welcome, SMTP host,
// postmaster. The help button and the help file "Trovanix.hlp" are not
// built: no help file exists on Linux.
class CPropSheetSetupWizard : public CExtResizablePropertySheet {
  Q_OBJECT

 public:
  explicit CPropSheetSetupWizard(UiServices& ui, QWidget* parent = nullptr);
};

// Runs the first-run SMTP wizard over `parent`. On Finish appends one
// default SMTP server (host, port and postmaster entered, no
// authentication, no SSL) to config.m_SMTPServers and answers true;
// Cancel changes nothing.
bool RunSetupWizard(CMasterConfig& config, const CUtil& util, UiServices& ui, QWidget* parent);
