/*
 * Gives each scan list of the configuration a tab on the scan-lists page. CScanList ties one list,
 * its changed flag and the page to a list box and an edit. Each edit changes the list at once, and
 * list-box row i stays entry i. The regex tab checks an expression before storing it and can test
 * one against a sample. Apply writes the spam-list file, and a failed write keeps the page
 * modified and stops the base's Apply.
 */
#include "console/pages/SetupdlgScanlists.h"

#include "ui_SetupdlgScanlists.h"
#include "ui_SubDlgKeywordlist.h"
#include "ui_SubDlgRegexlist.h"

#include "common/Util.h"
#include "config/MasterConfig.h"
#include "config/SpamListsFile.h"
#include "console/dialogs/DlgRoutingConditionValues.h"
#include "console/framework/SaveFailure.h"
#include "console/framework/UiText.h"

// Holds references into the configuration, so the list and its flag must outlive this object. Bind
// must run before any other member uses the box or the edit.
CScanList::CScanList(std::vector<std::string>& list, int& changed, CExtResizablePropertyPage& page)
    : m_List(list), m_bChanged(changed), m_Page(page) {}

void CScanList::Bind(QListWidget* box, QLineEdit* edit) {
  m_pBox = box;
  m_pEdit = edit;
  // The edit follows the selection; no selection (-1) empties it.
  QObject::connect(box, &QListWidget::currentRowChanged, box, [this](int row) {
    m_pEdit->setText(row >= 0 ? m_pBox->item(row)->text() : QString());
  });
}

void CScanList::OnInitDialog() {
  // Cleared first, so filling again does not duplicate the rows.
  m_pBox->clear();
  for (const std::string& entry : m_List) m_pBox->addItem(Q(entry));
}

void CScanList::Changed() {
  m_Page.SetModified(true);
  m_bChanged = 1;
}

void CScanList::OnNewEntry() {
  const QString text = m_pEdit->text();
  // An empty text is dropped before the check, so AcceptEntry never sees it here.
  if (text.isEmpty() || !AcceptEntry(text)) return;
  m_List.push_back(text.toStdString());
  m_pBox->addItem(text);
  Changed();
}

void CScanList::OnDeleteEntry() {
  const int row = m_pBox->currentRow();
  if (row < 0 || static_cast<size_t>(row) >= m_List.size()) return;
  // The item is taken out and deleted, then the entry at the same index is erased, so the rows
  // after it stay matched.
  delete m_pBox->takeItem(row);
  m_List.erase(m_List.begin() + row);
  Changed();
}

void CScanList::OnChangeEntry() {
  const int row = m_pBox->currentRow();
  // Needs a selected row that stands for an entry; otherwise nothing happens.
  if (row < 0 || static_cast<size_t>(row) >= m_List.size()) return;
  // Taken before the removal moves the selection and with it the edit.
  const QString text = m_pEdit->text();
  if (!AcceptEntry(text)) return;
  // The changed entry moves to the end. For example, with entries a, b, c and b selected and
  // changed to x, the list becomes a, c, x and row 2 is selected.
  delete m_pBox->takeItem(row);
  m_List.erase(m_List.begin() + row);
  m_List.push_back(text.toStdString());
  m_pBox->addItem(text);
  m_pBox->setCurrentRow(m_pBox->count() - 1);
  Changed();
}

CSubDlgRegexlist::CSubDlgRegexlist(CMasterConfig& config, const CUtil& util, UiServices& ui,
                                   CExtResizablePropertyPage& page)
    : CPageTab(config),
      CScanList(config.m_RegexList, config.m_bRegexListChanged, page),
      m_Util(util),
      m_Ui(ui) {
  // Binds the form's box and edit before any button can call the list's handlers.
  Bind(m_ui->c1173, m_ui->c1171);
  connect(m_ui->c1168, &QPushButton::clicked, this, [this] { OnNewEntry(); });
  connect(m_ui->c1169, &QPushButton::clicked, this, [this] { OnDeleteEntry(); });
  connect(m_ui->c1176, &QPushButton::clicked, this, [this] { OnChangeEntry(); });
  connect(m_ui->c1170, &QPushButton::clicked, this, [this] { OnTest(); });
}

CSubDlgRegexlist::~CSubDlgRegexlist() = default;

// A false result stores nothing; the check itself tells the user why.
bool CSubDlgRegexlist::AcceptEntry(const QString& text) {
  return AcceptEnteredRegex(m_Util, m_Ui, this, text.toStdString());
}

void CSubDlgRegexlist::OnTest() {
  // Shows the result of testing the edit's expression against the sample text. Nothing is stored.
  m_ui->c1177->setText(
      Q(m_Util.RegexTest(m_ui->c1171->text().toStdString(), m_ui->c1172->text().toStdString())));
}

CSubDlgKeywordlist::CSubDlgKeywordlist(CMasterConfig& config, CExtResizablePropertyPage& page)
    : CPageTab(config), CScanList(config.m_KeywordList, config.m_bKeywordListChanged, page) {
  Bind(m_ui->c1183, m_ui->c1178);
  connect(m_ui->c1181, &QPushButton::clicked, this, [this] { OnNewEntry(); });
  connect(m_ui->c1182, &QPushButton::clicked, this, [this] { OnDeleteEntry(); });
  connect(m_ui->c1180, &QPushButton::clicked, this, [this] { OnChangeEntry(); });
}

CSubDlgKeywordlist::~CSubDlgKeywordlist() = default;

CSetupdlgScanlists::CSetupdlgScanlists(CMasterConfig& config, const CUtil& util, UiServices& ui)
    : CExtResizablePropertyPageNew(780, 38, config, ui),
      m_ui(std::make_unique<Ui::CSetupdlgScanlists>()) {
  m_ui->setupUi(this);
  SetStringTexts(this);
  m_pRegexlist = new CSubDlgRegexlist(config, util, ui, *this);
  m_pKeywordlist = new CSubDlgKeywordlist(config, *this);
  m_ui->c1019->addTab(m_pRegexlist, ResText(39));
  m_ui->c1019->addTab(m_pKeywordlist, ResText(40));
}

CSetupdlgScanlists::~CSetupdlgScanlists() = default;

bool CSetupdlgScanlists::OnInitDialog() {
  // The lists as the console opened them, with the edits of every page since
  // (ConsoleStart reads the file once).
  m_pRegexlist->OnInitDialog();
  m_pKeywordlist->OnInitDialog();
  // The base's OnInitDialog is not called.
  return true;
}

bool CSetupdlgScanlists::OnApply() {
  // The spam-list file is written before the main file. If it fails, the base's Apply never runs.
  if (!m_Config.SaveSpamListsXML()) {
    ShowSaveFailure(m_Ui, this, spamlists::FilePath(m_Config.Context()));
    SetModified(true);
    return false;
  }
  return CExtResizablePropertyPageNew::OnApply();
}
