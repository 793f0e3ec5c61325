/*
 * Saves the main configuration when Apply reaches a page that edits it.
 */
#include "console/framework/ExtResizablePropertyPageNew.h"

#include "config/ConfigFile.h"
#include "config/MasterConfig.h"
#include "console/framework/SaveFailure.h"

CExtResizablePropertyPageNew::CExtResizablePropertyPageNew(int dialogId, unsigned captionId,
                                                           CMasterConfig& config, UiServices& ui)
    : CExtResizablePropertyPage(dialogId, captionId), m_Config(config), m_Ui(ui) {}

bool CExtResizablePropertyPageNew::OnApply() {
  // On failure the reason is shown with the main file's path. The page is marked modified again so
  // Apply stays enabled, and false stops the sheet's Apply.
  if (!m_Config.SaveConfig()) {
    ShowSaveFailure(m_Ui, this, configfile::MainConfigPath(m_Config.Context()));
    SetModified(true);
    return false;
  }
  // Cleared only after a successful save.
  m_Config.m_bModified = 0;
  return CExtResizablePropertyPage::OnApply();
}
