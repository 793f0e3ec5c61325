#pragma once
#include "console/framework/ExtResizablePropertyPageNew.h"

// Pages of the console that later issues build. Until then each shows its
// caption and nothing else, and has the base its Part gives it, so Apply
// and OK treat it as they will treat the finished page. An issue that
// builds one of them deletes its class here, adds its own files under
// pages/ (README.md says how), and changes its row of the page table in
// AdminConsole.cpp if its constructor takes more.

// Puts the last component of the page's caption, centred, on the page.
void ShowCaptionOnly(CExtResizablePropertyPage* page);

class CSetupdlgAccountsContainer : public CExtResizablePropertyPageNew {
 public:
  CSetupdlgAccountsContainer(CMasterConfig& config, UiServices& ui)
      : CExtResizablePropertyPageNew(769, 166, config, ui) {
    ShowCaptionOnly(this);
  }
};

class CSetupdlgSmtp : public CExtResizablePropertyPageNew {
 public:
  CSetupdlgSmtp(CMasterConfig& config, UiServices& ui)
      : CExtResizablePropertyPageNew(263, 225, config, ui) {
    ShowCaptionOnly(this);
  }
};

class CSetupdlgTest : public CExtResizablePropertyPage {
 public:
  CSetupdlgTest() : CExtResizablePropertyPage(72, 780) { ShowCaptionOnly(this); }
};

class CSetupdlgCommands : public CExtResizablePropertyPageNew {
 public:
  CSetupdlgCommands(CMasterConfig& config, UiServices& ui)
      : CExtResizablePropertyPageNew(601, 200, config, ui) {
    ShowCaptionOnly(this);
  }
};

class CSetupdlgTimeouts : public CExtResizablePropertyPageNew {
 public:
  CSetupdlgTimeouts(CMasterConfig& config, UiServices& ui)
      : CExtResizablePropertyPageNew(605, 541, config, ui) {
    ShowCaptionOnly(this);
  }
};

class CSetupdlgAdvanced : public CExtResizablePropertyPageNew {
 public:
  CSetupdlgAdvanced(CMasterConfig& config, UiServices& ui)
      : CExtResizablePropertyPageNew(58, 181, config, ui) {
    ShowCaptionOnly(this);
  }
};

class CSetupdlgReceive : public CExtResizablePropertyPageNew {
 public:
  CSetupdlgReceive(CMasterConfig& config, UiServices& ui)
      : CExtResizablePropertyPageNew(595, 285, config, ui) {
    ShowCaptionOnly(this);
  }
};

class CSetupdlgRouting : public CExtResizablePropertyPageNew {
 public:
  CSetupdlgRouting(CMasterConfig& config, UiServices& ui)
      : CExtResizablePropertyPageNew(774, 12, config, ui) {
    ShowCaptionOnly(this);
  }
};

class CSetupdlgArchieve : public CExtResizablePropertyPageNew {
 public:
  CSetupdlgArchieve(CMasterConfig& config, UiServices& ui)
      : CExtResizablePropertyPageNew(603, 260, config, ui) {
    ShowCaptionOnly(this);
  }
};

class CUpdaterDlg : public CExtResizablePropertyPage {
 public:
  CUpdaterDlg() : CExtResizablePropertyPage(593, 608) { ShowCaptionOnly(this); }
};
