/*
 * Builds the routing page from two tabs that edit the configuration's routing templates and rules.
 * In each tab, grid row i stands for entry i of its list. Adding or deleting a row changes the
 * list and the grid together, and the condition dialogs write back as soon as they are accepted.
 * The grids' checkbox, text and combo cells are copied into the lists only by SaveGrid, which runs
 * at Apply and before a new rule is made. "New Rule ->" on the templates tab records the focused
 * template's ID, then the page switches tabs and the rules tab builds a rule from that ID.
 */
#include "console/pages/SetupdlgRouting.h"

#include "ui_SetupdlgRouting.h"
#include "ui_SubDlgRoutingRules.h"
#include "ui_SubDlgRoutingTemplates.h"

#include "common/Util.h"
#include "config/MasterConfig.h"
#include "console/dialogs/DlgRoutingConditionValues.h"
#include "console/dialogs/DlgRoutingConditions.h"
#include "console/framework/UiServices.h"
#include "console/framework/UiText.h"

namespace {

using Cell = CCustGridWnd::Cell;

// The grid's focused row when it stands for an entry of a list of `size`.
int FocusedRow(const CCustGridWnd& grid, size_t size) {
  // Returns -1 when no row is focused or the row lies past the list. For example, row 3 with a
  // list of size 3 gives -1, so callers never index the list out of range.
  const int row = grid.currentRow();
  return row >= 0 && static_cast<size_t>(row) < size ? row : -1;
}

}  // namespace

// --- Rules -----------------------------------------------------------------

CSubDlgRoutingRules::CSubDlgRoutingRules(CMasterConfig& config, const CUtil& util, UiServices& ui,
                                         CExtResizablePropertyPage& page)
    : CPageTab(config), m_Util(util), m_Ui(ui), m_Page(page) {
  // Buttons add a rule or delete the focused one. The grid's cell button reaches OnEditValues only
  // for column 1, the conditions column.
  connect(m_ui->c1164, &QPushButton::clicked, this, [this] { OnNewRule(); });
  connect(m_ui->c1165, &QPushButton::clicked, this, [this] { OnDeleteRule(); });
  connect(m_ui->c1166, &CCustGridWnd::buttonPressed, this, [this](int row, int column) {
    if (column == 1) OnEditValues(row);
  });
}

CSubDlgRoutingRules::~CSubDlgRoutingRules() = default;

CCustGridWnd* CSubDlgRoutingRules::Grid() const { return m_ui->c1166; }

void CSubDlgRoutingRules::OnInitDialog() {
  CCustGridWnd* grid = Grid();
  // Column titles and widths are set before any row is added, and FinishFilling runs once after
  // the last row.
  grid->SetOwnerPageId(776);
  grid->AddColumn(624, 50);
  grid->AddColumn(2, 300);
  grid->AddColumn(35, 100);
  grid->AddColumn(4, 100);
  for (const MailRoutingRule& rule : m_Config.m_RoutingRules) AddRow(rule);
  grid->FinishFilling();
}

void CSubDlgRoutingRules::AddRow(const MailRoutingRule& rule) {
  CCustGridWnd* grid = Grid();
  const int row = grid->InsertGridRow();
  // The conditions text (column 1) and the distribution name (column 3) are worked out from the
  // configuration and are read-only. Only the active switch and the destination can be edited in
  // the grid, and those are the two cells SaveGrid reads back.
  grid->SetBoolCell(row, 0, rule.m_Active != 0);
  grid->SetCell(row, 1, Cell::DemoButtonCellRoutingConditionValuesList,
                Q(rule.GetConditionText(m_Config)));
  grid->SetCellReadOnly(row, 1);
  grid->SetCell(row, 2, Cell::String, Q(rule.m_Destination));
  grid->SetCell(row, 3, Cell::String, Q(rule.GetDistributionName(m_Config)));
  grid->SetCellReadOnly(row, 3);
}

void CSubDlgRoutingRules::OnNewRule() {
  // A rule can only be made from a chosen template. With no template ID recorded, string 34 is
  // shown and nothing is added.
  if (m_Config.m_NewRuleTemplateID.empty()) {
    m_Ui.MsgBox(this, ResText(34));
    return;
  }
  // The rule is appended to the list and then given a grid row, which keeps row i matched to entry
  // i.
  m_Config.m_RoutingRules.emplace_back(m_Config, m_Config.m_NewRuleTemplateID);
  AddRow(m_Config.m_RoutingRules.back());
  Grid()->FinishFilling();
  OnGridChanged(true);
}

void CSubDlgRoutingRules::OnDeleteRule() {
  // Nothing is deleted without a valid focused row, but the page is still marked modified.
  const int row = FocusedRow(*Grid(), m_Config.m_RoutingRules.size());
  if (row >= 0) {
    Grid()->RemoveGridRow(row);
    // The grid row and the list entry are removed at the same index, so the rows after it stay
    // matched.
    m_Config.m_RoutingRules.erase(m_Config.m_RoutingRules.begin() + row);
  }
  OnGridChanged(true);
}

void CSubDlgRoutingRules::SaveGrid() {
  CCustGridWnd* grid = Grid();
  auto& rules = m_Config.m_RoutingRules;
  // Stops at the shorter of the grid and the list, so a row with no entry is skipped.
  for (int row = 0; row < grid->rowCount() && static_cast<size_t>(row) < rules.size(); ++row) {
    // Works on a copy and assigns it back. Only the active flag and the destination change; the
    // other fields of the rule keep their values.
    MailRoutingRule rule = rules[row];
    rule.m_Active = grid->GetCellChecked(row, 0) ? 1 : 0;
    rule.m_Destination = grid->GetCellText(row, 2).toStdString();
    rules[row] = std::move(rule);
  }
}

void CSubDlgRoutingRules::OnEditValues(int row) {
  if (row < 0 || static_cast<size_t>(row) >= m_Config.m_RoutingRules.size()) return;
  MailRoutingRule& rule = m_Config.m_RoutingRules[row];
  // The values dialog reaches the rule through the configuration: m_pEditRule points at it and
  // m_EditRuleValues holds a working copy. The rule's values are replaced only when the dialog is
  // accepted.
  m_Config.m_pEditRule = &rule;
  m_Config.m_EditRuleValues = rule.m_Values;
  CDlgRoutingConditionValues dialog(m_Config, m_Util, m_Ui, this);
  if (m_Ui.Exec(dialog) == QDialog::Accepted) {
    rule.m_Values = m_Config.m_EditRuleValues;
    OnGridChanged(true);
    // Only the conditions cell is refreshed, because the values change the rule's condition text.
    Grid()->SetCellText(row, 1, Q(rule.GetConditionText(m_Config)));
  }
  // Cleared whether the dialog was accepted or cancelled, so the pointer never outlives this call.
  m_Config.m_pEditRule = nullptr;
}

// --- Templates ---------------------------------------------------------------

CSubDlgRoutingTemplates::CSubDlgRoutingTemplates(CMasterConfig& config, const CUtil& util,
                                                 UiServices& ui, CExtResizablePropertyPage& page)
    : CPageTab(config), m_Util(util), m_Ui(ui), m_Page(page) {
  connect(m_ui->c1157, &QPushButton::clicked, this, [this] { OnNewTemplate(); });
  connect(m_ui->c1158, &QPushButton::clicked, this, [this] { OnDeleteTemplate(); });
  connect(m_ui->c1164, &QPushButton::clicked, this, [this] { OnNewRule(); });
  connect(m_ui->c1156, &CCustGridWnd::buttonPressed, this, [this](int row, int column) {
    if (column == 1) OnEditConditions(row);
  });
}

CSubDlgRoutingTemplates::~CSubDlgRoutingTemplates() = default;

CCustGridWnd* CSubDlgRoutingTemplates::Grid() const { return m_ui->c1156; }

void CSubDlgRoutingTemplates::OnInitDialog() {
  CCustGridWnd* grid = Grid();
  // Rows are filled in list order, so row i is template i.
  grid->SetOwnerPageId(777);
  grid->AddColumn(624, 50);
  grid->AddColumn(2, 100);
  grid->AddColumn(3, 100);
  grid->AddColumn(4, 150);
  for (const CMailRoutingTemplate& tmpl : m_Config.m_RoutingTemplates) AddRow(tmpl);
  grid->FinishFilling();
}

void CSubDlgRoutingTemplates::AddRow(const CMailRoutingTemplate& tmpl) {
  CCustGridWnd* grid = Grid();
  const int row = grid->InsertGridRow();
  grid->SetBoolCell(row, 0, tmpl.m_Active != 0);
  // The conditions cell shows fixed text 33 and a button; the conditions are edited in a dialog,
  // not in the cell.
  grid->SetCell(row, 1, Cell::DemoButtonCellRoutingConditionList, ResText(33));
  grid->SetCellReadOnly(row, 1);
  grid->SetCell(row, 2, Cell::DemoComboCellConditionMatch,
                Q(m_Config.GetConditionMatchText(tmpl.m_AllConditionsMustMatch)));
  grid->SetCell(row, 3, Cell::DemoComboCellDistributionType,
                Q(m_Config.GetDistributionTypeName(tmpl.m_DistributionType)));
  // Built-in templates (category 0) get read-only match and distribution cells, so SaveGrid reads
  // back the values they were shown with.
  if (tmpl.m_Category == 0) {
    grid->SetCellReadOnly(row, 2, true);
    grid->SetCellReadOnly(row, 3, true);
  }
}

void CSubDlgRoutingTemplates::OnNewTemplate() {
  // A user template (category 1) gets a fresh GUID, copy distribution, all conditions required and
  // the active flag set.
  CMailRoutingTemplate tmpl(-1, 1, -1, 1);
  tmpl.m_TemplateID = m_Util.NewGuidString();
  tmpl.m_DistributionType = DIST_MAILCOPY;
  tmpl.m_AllConditionsMustMatch = 1;
  tmpl.m_Active = 1;
  tmpl.m_Category = 1;
  m_Config.m_RoutingTemplates.push_back(tmpl);
  AddRow(tmpl);
  Grid()->FinishFilling();
  OnGridChanged(true);
}

void CSubDlgRoutingTemplates::OnDeleteTemplate() {
  auto& templates = m_Config.m_RoutingTemplates;
  const int row = FocusedRow(*Grid(), templates.size());
  // Built-in templates are kept: a focused row of category 0 is not removed.
  if (row >= 0 && templates[row].m_Category != 0) {
    Grid()->RemoveGridRow(row);
    templates.erase(templates.begin() + row);
  }
  OnGridChanged(true);
}

void CSubDlgRoutingTemplates::OnNewRule() {
  const int row = FocusedRow(*Grid(), m_Config.m_RoutingTemplates.size());
  if (row < 0) {
    m_Ui.MsgBox(this, ResText(34));
    return;
  }
  // Grid edits are saved first, so the rule made next sees the templates as they are shown.
  SaveGrid();
  m_Config.m_NewRuleTemplateID = m_Config.m_RoutingTemplates[row].m_TemplateID;
  // The page reacts by switching to the rules tab, where OnNewRule uses m_NewRuleTemplateID.
  emit newRuleRequested();
}

void CSubDlgRoutingTemplates::SaveGrid() {
  CCustGridWnd* grid = Grid();
  // The distribution combo's items, in order, give the type index; a text not among them leaves
  // the stored type unchanged.
  const QStringList types = CCustGridWnd::CellItems(Cell::DemoComboCellDistributionType);
  const QString all = Q(m_Config.GetConditionMatchText(1));
  auto& templates = m_Config.m_RoutingTemplates;
  for (int row = 0; row < grid->rowCount() && static_cast<size_t>(row) < templates.size(); ++row) {
    CMailRoutingTemplate tmpl = templates[row];
    tmpl.m_Active = grid->GetCellChecked(row, 0) ? 1 : 0;
    // A match cell that equals the text for 1, ignoring case, gives 1. Any other text gives 0.
    tmpl.m_AllConditionsMustMatch =
        grid->GetCellText(row, 2).compare(all, Qt::CaseInsensitive) == 0 ? 1 : 0;
    tmpl.m_DistributionType =
        GridTextToIndex(grid->GetCellText(row, 3), types, tmpl.m_DistributionType);
    templates[row] = std::move(tmpl);
  }
}

void CSubDlgRoutingTemplates::OnEditConditions(int row) {
  if (row < 0 || static_cast<size_t>(row) >= m_Config.m_RoutingTemplates.size()) return;
  // The conditions dialog edits a copy in m_EditTemplateConditions, which is copied back into the
  // template only on accept.
  m_Config.m_EditTemplateConditions = m_Config.m_RoutingTemplates[row].m_Conditions;
  CDlgRoutingConditions dialog(m_Config, this);
  if (m_Ui.Exec(dialog) != QDialog::Accepted) return;
  m_Config.m_RoutingTemplates[row].m_Conditions = m_Config.m_EditTemplateConditions;
  OnGridChanged(true);
}

// --- Page --------------------------------------------------------------------

CSetupdlgRouting::CSetupdlgRouting(CMasterConfig& config, const CUtil& util, UiServices& ui)
    : CExtResizablePropertyPageNew(774, 12, config, ui),
      m_ui(std::make_unique<Ui::CSetupdlgRouting>()) {
  m_ui->setupUi(this);
  SetStringTexts(this);
  // The templates tab is added first, so it is tab 0 and the rules tab is tab 1.
  m_pTemplates = new CSubDlgRoutingTemplates(config, util, ui, *this);
  m_pRules = new CSubDlgRoutingRules(config, util, ui, *this);
  m_ui->c1019->addTab(m_pTemplates, ResText(30));
  m_ui->c1019->addTab(m_pRules, ResText(31));
  connect(m_pTemplates, &CSubDlgRoutingTemplates::newRuleRequested, this, [this] {
    QTabWidget* tabs = m_ui->c1019;
    // Moves to the next tab, wrapping to the first. From the templates tab (0) with 2 tabs, (0 +
    // 1) % 2 = 1 selects the rules tab, where the new rule is then added.
    tabs->setCurrentIndex((tabs->currentIndex() + 1) % tabs->count());
    m_pRules->OnNewRule();
  });
}

CSetupdlgRouting::~CSetupdlgRouting() = default;

bool CSetupdlgRouting::OnInitDialog() {
  m_pTemplates->OnInitDialog();
  m_pRules->OnInitDialog();
  // Both tabs fill their grids here; the base's OnInitDialog is not called.
  return true;
}

bool CSetupdlgRouting::OnApply() {
  // Both grids are copied into the configuration before the base's Apply.
  m_pTemplates->SaveGrid();
  m_pRules->SaveGrid();
  return CExtResizablePropertyPageNew::OnApply();
}
