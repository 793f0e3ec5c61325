/*
 * Builds the receiver page from a fields tab and a settings tab that both edit the configuration.
 * The page passes OnInitDialog and OnApply on to each tab before its base. At Apply, changed
 * attachment lists are saved to the spam-list file first. A failed save shows the path, keeps the
 * page modified and stops the apply; otherwise the page only warns about values it keeps.
 */
#include "console/pages/SetupdlgReceive.h"

#include "config/MasterConfig.h"
#include "config/SideFile.h"
#include "console/framework/SaveFailure.h"
#include "console/framework/UiServices.h"
#include "console/framework/UiText.h"
#include "console/pages/SubDlgReceiverTabs.h"
#include "ui_SetupdlgReceive.h"

CSetupdlgReceive::CSetupdlgReceive(CMasterConfig& config, UiServices& ui)
    : CExtResizablePropertyPageNew(595, 285, config, ui),
      m_ui(std::make_unique<Ui::CSetupdlgReceive>()) {
  m_ui->setupUi(this);
  SetStringTexts(this);
  m_pFields = new CSubDlgReceiverFields(*this, config);
  m_pSettings = new CSubDlgReceiverSettings(*this, config);
  m_ui->c1019->addTab(m_pFields, ResText(617));
  m_ui->c1019->addTab(m_pSettings, ResText(618));
}

CSetupdlgReceive::~CSetupdlgReceive() = default;

bool CSetupdlgReceive::OnInitDialog() {
  m_pFields->OnInitDialog();
  m_pSettings->OnInitDialog();
  return CExtResizablePropertyPageNew::OnInitDialog();
}

bool CSetupdlgReceive::OnApply() {
  // The fields tab is applied first. A false result only brings warning 667 below and does not
  // stop the apply.
  const bool anyActive = m_pFields->OnApply();
  m_pSettings->OnApply();
  // The file is written only when the attachment lists changed. Returning false stops the base's
  // Apply, so the main file is not written either.
  if (m_Config.m_bAttachmentListsChanged && !m_Config.SaveSpamListsXML()) {
    ShowSaveFailure(m_Ui, this,
                    sidefile::DataFolderPath(m_Config.Context(), "QuorvexSpamLists.xml"));
    SetModified(true);
    return false;
  }

  // Warnings only: the values are saved as entered.
  auto warn = [this](unsigned id) { m_Ui.MessageBox(this, ResText(id)); };
  if (!anyActive) warn(667);
  // The size-limit checks run only when the size limit is switched on (1).
  if (m_Config.m_MailSizeOn == 1) {
    if (m_Config.m_MailSizeLength < 1) warn(652);
    if (m_Config.m_MailSizeTo.empty()) warn(654);
    if (m_Config.m_MailSizeFrom.empty()) warn(653);
  }
  return CExtResizablePropertyPageNew::OnApply();
}
