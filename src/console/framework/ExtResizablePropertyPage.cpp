/*
 * Gives a property page its dialog number, caption and modified flag. The default handlers accept
 * every step.
 */
#include "console/framework/ExtResizablePropertyPage.h"

#include "console/framework/UiText.h"

CExtResizablePropertyPage::CExtResizablePropertyPage(int dialogId, unsigned captionId)
    : m_nDialogId(dialogId), m_nCaptionId(captionId) {
  // A caption id of 0 leaves the title empty until SetTitle.
  if (captionId) m_strTitle = ResText(captionId);
  // Dialog 52 gets the object name "page52", so the page can be found by name.
  setObjectName(QStringLiteral("page%1").arg(dialogId));
}

CExtResizablePropertyPage::~CExtResizablePropertyPage() = default;

// With these defaults a page accepts each sheet step, and Back or Next moves one page.
bool CExtResizablePropertyPage::OnInitDialog() { return true; }
bool CExtResizablePropertyPage::OnSetActive() { return true; }
bool CExtResizablePropertyPage::OnKillActive() { return true; }
bool CExtResizablePropertyPage::OnApply() { return true; }
void CExtResizablePropertyPage::OnReset() {}
int CExtResizablePropertyPage::OnWizardBack() { return 0; }
int CExtResizablePropertyPage::OnWizardNext() { return 0; }
bool CExtResizablePropertyPage::OnWizardFinish() { return true; }

void CExtResizablePropertyPage::SetModified(bool changed) {
  // Emits only on a real change, so the sheet updates its Apply button once per change.
  if (m_bModified == changed) return;
  m_bModified = changed;
  emit modifiedChanged(changed);
}
