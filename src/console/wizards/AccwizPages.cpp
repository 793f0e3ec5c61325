/*
 * Builds the seven pages of the account wizard. Each constructor loads the page's form, sets its
 * texts and connects the text changes of its entry fields to UpdateButtons, so Next (or Finish) is
 * enabled only while the required fields are filled. Checks that need a message run in
 * OnWizardNext, which answers -1 to keep the page shown. When the checks pass, it copies the
 * entries into the page's public fields before the base class moves on. RunAccountWizard reads
 * those fields after the sheet ends with Finish.
 */
#include "console/wizards/AccwizPages.h"

#include "ui_AccwizAccname.h"
#include "ui_AccwizAcctype.h"
#include "ui_AccwizMaildest.h"
#include "ui_AccwizPOP3server.h"
#include "ui_AccwizPassword.h"
#include "ui_AccwizUsername.h"
#include "ui_AccwizWelcome.h"

#include "common/StrUtil.h"
#include "common/Util.h"
#include "config/MasterConfig.h"
#include "console/framework/ConsoleStrings.h"
#include "console/framework/EditStyles.h"
#include "console/framework/ExtResizablePropertySheet.h"
#include "console/framework/UiServices.h"
#include "console/framework/UiText.h"
#include "console/pages/AccountFields.h"

namespace {

using Sheet = CExtResizablePropertySheet;

// Sets the wizard buttons of `page` when it is becoming (`activating`) or
// is the current page.
void SetButtons(CExtResizablePropertyPage* page, int flags, bool activating) {
  // The sheet can be absent, and a text change on a page that is not shown must not overwrite the
  // buttons of the current page. `activating` skips the active-page test, so OnSetActive sets the
  // buttons whatever GetActivePage answers at that moment.
  CExtResizablePropertySheet* sheet = page->GetSheet();
  if (sheet && (activating || sheet->GetActivePage() == page)) sheet->SetWizardButtons(flags);
}

}  // namespace

// --- welcome ----------------------------------------------------------------

CAccwizWelcome::CAccwizWelcome()
    : CExtResizablePropertyPage(223, 0), m_ui(std::make_unique<Ui::CAccwizWelcome>()) {
  // setupUi must come first: SetStringTexts works on the widgets it creates.
  m_ui->setupUi(this);
  SetStringTexts(this);
}

CAccwizWelcome::~CAccwizWelcome() = default;

bool CAccwizWelcome::OnSetActive() {
  // The welcome page has nothing to fill, so only Next is offered.
  SetButtons(this, Sheet::PSWIZB_NEXT, true);
  return true;
}

// --- account name -----------------------------------------------------------

CAccwizAccname::CAccwizAccname(const CMasterConfig& config, const CUtil& util, UiServices& ui)
    : CExtResizablePropertyPage(137, 0),
      m_Config(config),
      m_Util(util),
      m_Ui(ui),
      m_ui(std::make_unique<Ui::CAccwizAccname>()) {
  m_ui->setupUi(this);
  SetStringTexts(this);
  // Keeps Next in step with whether the name field is empty.
  connect(m_ui->c370, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
}

CAccwizAccname::~CAccwizAccname() = default;

// Called from text changes with `activating` false, so it touches the buttons only while this page
// is current.
void CAccwizAccname::UpdateButtons(bool activating) {
  // No Back, also after the welcome page.
  SetButtons(this, m_ui->c370->text().isEmpty() ? 0 : Sheet::PSWIZB_NEXT, activating);
}

bool CAccwizAccname::OnSetActive() {
  UpdateButtons(true);
  return true;
}

int CAccwizAccname::OnWizardNext() {
  const std::string name = m_ui->c370->text().toStdString();
  const std::string stored = m_Util.SanitizeChars(name);
  if (m_Util.RegexMatch(R"([\\/:*?"<>|])", name) ||
      !m_Util.RegexMatch(R"(^[a-zA-Z:_][-.:\w]*$)", name) ||
      !CAccounts::IsValidFolderName(stored)) {
    m_Ui.MessageBox(this, ResText(639));
    return -1;
  }
  // The name as it will be stored and used as the folder: "a.b" and "a_b"
  // would share one.
  const std::string key = ToLowerAscii(stored);
  // Each existing account's name and folder are lower-cased before the comparison. An account
  // named "HOME" therefore blocks the entry "home".
  for (int i = 0; i < m_Config.m_nAccounts; ++i) {
    const CAccounts& account = *m_Config.m_Accounts[i];
    if (ToLowerAscii(account.m_sAccountName) == key || ToLowerAscii(account.m_DATADIR) == key) {
      m_Ui.MessageBox(this, ResText(638));
      return -1;
    }
  }
  // The raw text is kept, not the sanitized form; RunAccountWizard sanitizes it again when it
  // creates the account.
  m_strName = m_ui->c370->text();
  return CExtResizablePropertyPage::OnWizardNext();
}

// --- mail server ------------------------------------------------------------

CAccwizPOP3server::CAccwizPOP3server(UiServices& ui)
    : CExtResizablePropertyPage(228, 0), m_Ui(ui), m_ui(std::make_unique<Ui::CAccwizPOP3server>()) {
  m_ui->setupUi(this);
  SetStringTexts(this);
  // Host names are typed in lower case.
  SetLowerCaseEntry(m_ui->c378);
  m_ui->c887->setCurrentIndex(0);
  // QComboBox::activated fires only on a choice by the user, so the setCurrentIndex above leaves
  // the port text as the form has it. Each later choice replaces the port with the default port
  // for the chosen index.
  connect(m_ui->c887, &QComboBox::activated, this,
          [this](int index) { m_ui->c888->setText(DefaultPortText(index)); });
  connect(m_ui->c378, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
  connect(m_ui->c888, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
}

CAccwizPOP3server::~CAccwizPOP3server() = default;

// The combo answers -1 when nothing is selected, so Next also needs a selected protocol. Back is
// always offered.
void CAccwizPOP3server::UpdateButtons(bool activating) {
  const bool complete = !m_ui->c378->text().isEmpty() && !m_ui->c888->text().isEmpty() &&
                        m_ui->c887->currentIndex() >= 0;
  SetButtons(this, Sheet::PSWIZB_BACK | (complete ? Sheet::PSWIZB_NEXT : 0), activating);
}

bool CAccwizPOP3server::OnSetActive() {
  UpdateButtons(true);
  return true;
}

int CAccwizPOP3server::OnWizardNext() {
  // PortOf answers an empty optional when the text is not a valid port. The page then stays open
  // and nothing is stored.
  const std::optional<int> port = PortOf(m_ui->c888->text());
  if (!port) {
    m_Ui.MessageBox(this, ResText(IDS_BAD_PORT));
    return -1;
  }
  m_strHost = m_ui->c378->text();
  m_nPort = *port;
  // The combo index is stored as the server type; RunAccountWizard turns an index of 2 or more
  // into SSL.
  m_nServerType = m_ui->c887->currentIndex();
  return CExtResizablePropertyPage::OnWizardNext();
}

// --- user name --------------------------------------------------------------

CAccwizUsername::CAccwizUsername()
    : CExtResizablePropertyPage(231, 0), m_ui(std::make_unique<Ui::CAccwizUsername>()) {
  m_ui->setupUi(this);
  SetStringTexts(this);
  connect(m_ui->c1097, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
}

CAccwizUsername::~CAccwizUsername() = default;

// The only rule here is that the user name is not empty; OnWizardNext performs no further check.
void CAccwizUsername::UpdateButtons(bool activating) {
  SetButtons(this, Sheet::PSWIZB_BACK | (m_ui->c1097->text().isEmpty() ? 0 : Sheet::PSWIZB_NEXT),
             activating);
}

bool CAccwizUsername::OnSetActive() {
  UpdateButtons(true);
  return true;
}

int CAccwizUsername::OnWizardNext() {
  m_strUser = m_ui->c1097->text();
  return CExtResizablePropertyPage::OnWizardNext();
}

// --- password ---------------------------------------------------------------

CAccwizPassword::CAccwizPassword(UiServices& ui)
    : CExtResizablePropertyPage(233, 0), m_Ui(ui), m_ui(std::make_unique<Ui::CAccwizPassword>()) {
  m_ui->setupUi(this);
  SetStringTexts(this);
  connect(m_ui->c386, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
  connect(m_ui->c388, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
}

CAccwizPassword::~CAccwizPassword() = default;

void CAccwizPassword::UpdateButtons(bool activating) {
  // Next needs both entries filled. Whether they match is checked only when Next is pressed.
  const bool both = !m_ui->c386->text().isEmpty() && !m_ui->c388->text().isEmpty();
  SetButtons(this, Sheet::PSWIZB_BACK | (both ? Sheet::PSWIZB_NEXT : 0), activating);
}

bool CAccwizPassword::OnSetActive() {
  UpdateButtons(true);
  return true;
}

int CAccwizPassword::OnWizardNext() {
  const QString password = m_ui->c386->text();
  // If the entries differ, both fields are cleared so the user types the password twice again. The
  // validity check runs only once the two entries match.
  if (password != m_ui->c388->text()) {
    m_ui->c386->clear();
    m_ui->c388->clear();
    m_Ui.MessageBox(this, ResText(640));
    return -1;
  }
  if (!IsValidPasswordText(password)) {
    m_Ui.MessageBox(this, ResText(641));
    return -1;
  }
  m_strPassword = password;
  return CExtResizablePropertyPage::OnWizardNext();
}

// --- account type -----------------------------------------------------------

CAccwizAcctype::CAccwizAcctype()
    : CExtResizablePropertyPage(235, 0), m_ui(std::make_unique<Ui::CAccwizAcctype>()) {
  m_ui->setupUi(this);
  SetStringTexts(this);
}

CAccwizAcctype::~CAccwizAcctype() = default;

bool CAccwizAcctype::OnSetActive() {
  // Both choices are valid answers, so Back and Next are always offered.
  SetButtons(this, Sheet::PSWIZB_BACK | Sheet::PSWIZB_NEXT, true);
  return true;
}

int CAccwizAcctype::OnWizardNext() {
  // A checked c320 gives 1, which RunAccountWizard stores as m_ISMULTIPLE; otherwise the value is
  // 0.
  m_nDomain = m_ui->c320->isChecked() ? 1 : 0;
  return CExtResizablePropertyPage::OnWizardNext();
}

// --- destination ------------------------------------------------------------

CAccwizMaildest::CAccwizMaildest()
    : CExtResizablePropertyPage(245, 0), m_ui(std::make_unique<Ui::CAccwizMaildest>()) {
  m_ui->setupUi(this);
  SetStringTexts(this);
  connect(m_ui->c1093, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
}

CAccwizMaildest::~CAccwizMaildest() = default;

// This is the last page, so Finish takes the place of Next, and Finish stays disabled while the
// destination is empty.
void CAccwizMaildest::UpdateButtons(bool activating) {
  SetButtons(this,
             Sheet::PSWIZB_BACK | (m_ui->c1093->text().isEmpty() ? Sheet::PSWIZB_DISABLEDFINISH
                                                                 : Sheet::PSWIZB_FINISH),
             activating);
}

bool CAccwizMaildest::OnSetActive() {
  UpdateButtons(true);
  return true;
}

bool CAccwizMaildest::OnWizardFinish() {
  // The destination is stored only on Finish; RunAccountWizard reads it from m_strDest.
  m_strDest = m_ui->c1093->text();
  return CExtResizablePropertyPage::OnWizardFinish();
}
