/*
 * Puts three sub-pages (mails, logs, database) into one tab widget and passes the page's init and
 * Apply to each of them, in that order, before the base class. Each sub-page gets this page, the
 * app, the configuration and the UI services.
 */
#include "console/pages/SetupdlgArchieve.h"

#include "console/framework/UiText.h"
#include "console/pages/SubDlgArchiveDB.h"
#include "console/pages/SubDlgArchiveTabs.h"
#include "ui_SetupdlgArchieve.h"

CSetupdlgArchieve::CSetupdlgArchieve(CTrovanixApp& app, CMasterConfig& config, UiServices& ui)
    : CExtResizablePropertyPageNew(603, 260, config, ui),
      m_App(app),
      m_ui(std::make_unique<Ui::CSetupdlgArchieve>()) {
  m_ui->setupUi(this);
  SetStringTexts(this);
  m_pMails = new CSubDlgArchiveMails(*this, app, config, ui);
  m_pLogs = new CSubDlgArchiveLogs(*this, app, config, ui);
  m_pDatabase = new CSubDlgArchiveDB(*this, app, config, ui);
  m_ui->c1019->addTab(m_pMails, ResText(307));
  m_ui->c1019->addTab(m_pLogs, ResText(309));
  m_ui->c1019->addTab(m_pDatabase, ResText(47));
}

CSetupdlgArchieve::~CSetupdlgArchieve() = default;

// The sub-pages are set up before the base init, and their results are not used.
bool CSetupdlgArchieve::OnInitDialog() {
  m_pMails->OnInitDialog();
  m_pLogs->OnInitDialog();
  m_pDatabase->OnInitDialog();
  return CExtResizablePropertyPageNew::OnInitDialog();
}

// Each tab writes into the shared configuration before the base Apply runs.
bool CSetupdlgArchieve::OnApply() {
  m_pMails->OnApply();
  m_pLogs->OnApply();
  m_pDatabase->OnApply();
  return CExtResizablePropertyPageNew::OnApply();
}
