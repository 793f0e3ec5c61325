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

class CPropPageRSS : public CExtResizablePropertyPageNew {
 public:
  CPropPageRSS(CMasterConfig& config, UiServices& ui)
      : CExtResizablePropertyPageNew(52, 215, config, ui) {
    ShowCaptionOnly(this);
  }
};
