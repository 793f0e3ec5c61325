/*
 * Shows each routing rule value in a two-column grid, with a read-only label built from the
 * value's type, match flag and operator, and an editable data column. On OK every
 * regular-expression value is checked first; only when all of them pass are the data columns
 * written back into the configuration buffer.
 */
#include "console/dialogs/DlgRoutingConditionValues.h"

#include "ui_DlgRoutingConditionValues.h"

#include <algorithm>

#include "common/StrUtil.h"
#include "common/Util.h"
#include "config/MasterConfig.h"
#include "console/framework/ConsoleStrings.h"
#include "console/framework/UiServices.h"
#include "console/framework/UiText.h"

namespace {
using Cell = CCustGridWnd::Cell;
}

// On refusal the message names the pattern as entered.
bool AcceptEnteredRegex(const CUtil& util, UiServices& ui, QWidget* parent,
                        const std::string& pattern) {
  if (util.IsValidRegex(pattern)) return true;
  ui.MessageBox(parent, ResFormat(IDS_BAD_ROUTING_REGEX, {QString::fromStdString(pattern)}),
                UiServices::Buttons::Ok, UiServices::Icon::Error);
  return false;
}

CDlgRoutingConditionValues::CDlgRoutingConditionValues(CMasterConfig& config, const CUtil& util,
                                                       UiServices& ui, QWidget* parent)
    : CExtResizableDialog(parent),
      m_Config(config),
      m_Util(util),
      m_Ui(ui),
      m_ui(std::make_unique<Ui::CDlgRoutingConditionValues>()) {
  m_ui->setupUi(this);
  SetStringTexts(this);
}

CDlgRoutingConditionValues::~CDlgRoutingConditionValues() = default;

void CDlgRoutingConditionValues::OnInitDialog() {
  CCustGridWnd* grid = m_ui->c1167;
  grid->SetOwnerPageId(778);
  grid->AddColumn(36, 200);
  grid->AddColumn(37, 150);
  for (const ConditionAttributeValue& v : m_Config.m_EditRuleValues) {
    // The label comes from the value itself, not from the template.
    std::string label = m_Config.GetConditionTypeName(v.m_Type);
    // A value that must not match gets "!" between the type name and the operator symbol.
    if (v.m_ConditionMustMatch == 0) label += "!";
    label += m_Config.GetOperatorSymbol(v.m_Operator);
    const int row = grid->InsertGridRow();
    grid->SetCell(row, 0, Cell::String, QString::fromStdString(label));
    grid->SetCellReadOnly(row, 0);
    grid->SetCell(row, 1, Cell::String, QString::fromStdString(v.m_Data));
  }
  grid->FinishFilling();
}

void CDlgRoutingConditionValues::accept() {
  CCustGridWnd* grid = m_ui->c1167;
  auto& buffer = m_Config.m_EditRuleValues;
  // Only rows present in both the grid and the buffer are checked or written.
  const int rows = std::min(grid->rowCount(), static_cast<int>(buffer.size()));
  // Checked first, so that a refusal leaves the buffer as it was.
  for (int row = 0; row < rows; ++row) {
    const std::string data = grid->GetCellText(row, 1).toStdString();
    // Rows are skipped when their operator is not regex, their data is empty, or their data is the
    // %LIST% placeholder in any letter case.
    if (buffer[row].m_Operator != OP_REGEX || data.empty() || EqualsNoCase(data, "%LIST%") ||
        AcceptEnteredRegex(m_Util, m_Ui, this, data))
      continue;
    // The bad cell is made current; the dialog stays open with the buffer untouched.
    grid->setCurrentCell(row, 1);
    return;
  }
  for (int row = 0; row < rows; ++row) buffer[row].m_Data = grid->GetCellText(row, 1).toStdString();
  CExtResizableDialog::accept();
}
