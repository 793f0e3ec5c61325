/*
 * Lists the conditions of one routing template in a grid with combo cells for type and operator
 * and a check cell for must-match. The New and Delete buttons change the buffer and the grid
 * together, so row i always stays entry i. On OK, each row's texts are turned back into indices in
 * its buffer entry.
 */
#include "console/dialogs/DlgRoutingConditions.h"

#include "ui_DlgRoutingConditions.h"

#include "config/MasterConfig.h"
#include "console/framework/UiText.h"

namespace {
using Cell = CCustGridWnd::Cell;
}

CDlgRoutingConditions::CDlgRoutingConditions(CMasterConfig& config, QWidget* parent)
    : CExtResizableDialog(parent),
      m_Config(config),
      m_ui(std::make_unique<Ui::CDlgRoutingConditions>()) {
  m_ui->setupUi(this);
  SetStringTexts(this);
  connect(m_ui->c1162, &QPushButton::clicked, this, [this] { OnNewCondition(); });
  connect(m_ui->c1163, &QPushButton::clicked, this, [this] { OnDeleteCondition(); });
}

CDlgRoutingConditions::~CDlgRoutingConditions() = default;

void CDlgRoutingConditions::OnInitDialog() {
  CCustGridWnd* grid = m_ui->c1160;
  grid->SetOwnerPageId(775);
  grid->AddColumn(13, 150);
  grid->AddColumn(14, 150);
  grid->AddColumn(15, 100);
  // One row per buffer entry, in buffer order.
  for (size_t i = 0; i < m_Config.m_EditTemplateConditions.size(); ++i) AddRow(static_cast<int>(i));
  grid->FinishFilling();
}

void CDlgRoutingConditions::AddRow(int index) {
  const ConditionAttributesInfo& c = m_Config.m_EditTemplateConditions[index];
  CCustGridWnd* grid = m_ui->c1160;
  const int row = grid->InsertGridRow();
  grid->SetCell(row, 0, Cell::DemoComboCellConditionType,
                QString::fromStdString(m_Config.GetConditionTypeName(c.m_Type)));
  grid->SetCell(row, 1, Cell::DemoComboCellOperatorType,
                QString::fromStdString(m_Config.GetOperatorName(c.m_Operator)));
  grid->SetBoolCell(row, 2, c.m_ConditionMustMatch != 0);
}

// A new condition starts as a must-match equality on the recipient type, and is appended to the
// buffer and the grid at the same index.
void CDlgRoutingConditions::OnNewCondition() {
  ConditionAttributesInfo c;
  c.m_Type = COND_MAILRCPT;
  c.m_Operator = OP_EQUAL;
  c.m_ConditionMustMatch = 1;
  m_Config.m_EditTemplateConditions.push_back(c);
  AddRow(static_cast<int>(m_Config.m_EditTemplateConditions.size()) - 1);
  // FinishFilling is called again because a row was added after the initial fill.
  m_ui->c1160->FinishFilling();
}

void CDlgRoutingConditions::OnDeleteCondition() {
  const int row = m_ui->c1160->currentRow();
  auto& buffer = m_Config.m_EditTemplateConditions;
  // No current row, or a row past the buffer's end, deletes nothing.
  if (row < 0 || static_cast<size_t>(row) >= buffer.size()) return;
  m_ui->c1160->RemoveGridRow(row);
  // The grid row and the buffer entry are removed together, so the following rows keep matching
  // their entries.
  buffer.erase(buffer.begin() + row);
}

void CDlgRoutingConditions::accept() {
  CCustGridWnd* grid = m_ui->c1160;
  // The combo item lists used to turn cell text back into an index.
  const QStringList types = CCustGridWnd::CellItems(Cell::DemoComboCellConditionType);
  const QStringList operators = CCustGridWnd::CellItems(Cell::DemoComboCellOperatorType);
  auto& buffer = m_Config.m_EditTemplateConditions;
  for (int row = 0; row < grid->rowCount() && static_cast<size_t>(row) < buffer.size(); ++row) {
    // Each row starts from a copy of its entry, so fields the grid does not show keep their
    // values.
    ConditionAttributesInfo c = buffer[row];
    c.m_Type = GridTextToIndex(grid->GetCellText(row, 0), types, c.m_Type);
    c.m_Operator = GridTextToIndex(grid->GetCellText(row, 1), operators, c.m_Operator);
    c.m_ConditionMustMatch = grid->GetCellChecked(row, 2) ? 1 : 0;
    buffer[row] = c;
  }
  CExtResizableDialog::accept();
}
