#pragma once
#include "console/framework/ExtResizablePropertyPage.h"

class CMasterConfig;
class UiServices;

// Base of every page that edits the configuration: Apply saves
// the whole main configuration file with the in-memory contents of that
// moment. A failed save is shown with its reason, the page stays modified
// and the Apply stops; CMasterConfig::m_bModified goes to 0 only after a
// successful save.
//
// Pages keep no working copy: they show members of the configuration and
// write edits straight back into it (in OnKillActive, in their handlers or
// in their own OnApply before calling this one).
class CExtResizablePropertyPageNew : public CExtResizablePropertyPage {
  Q_OBJECT

 public:
  CExtResizablePropertyPageNew(int dialogId, unsigned captionId, CMasterConfig& config,
                               UiServices& ui);

  bool OnApply() override;

 protected:
  CMasterConfig& m_Config;
  UiServices& m_Ui;
};
