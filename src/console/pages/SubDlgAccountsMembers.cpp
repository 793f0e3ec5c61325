/*
 * Edits an account's member addresses and its three switches. Grid rows mirror m_Members by index:
 * ShowImportControls fills the grid from the account, and new, delete and import change both
 * together. SaveAccount writes edited addresses and switches back and removes members that are not
 * a single local address. Grid edits, deletions, additions and the first two switches raise the
 * modified signal through SetModified.
 */
#include "console/pages/SubDlgAccountsMembers.h"

#include "ui_SubDlgAccountsMembers.h"

#include <QItemSelectionModel>
#include <set>
#include <vector>

#include "common/DebugOutput.h"
#include "common/Util.h"
#include "config/Accounts.h"
#include "config/MasterConfig.h"
#include "console/directory/ActiveDirManager.h"
#include "console/framework/CustGridWnd.h"
#include "console/framework/UiServices.h"
#include "console/framework/UiText.h"

namespace {
constexpr int kOwnerId = 771;
constexpr int kColumnWidth = 249;
}  // namespace

CSubDlgAccountsMembers::CSubDlgAccountsMembers(CMasterConfig& config, const CUtil& util,
                                               UiServices& ui)
    : CPageTab(config), m_Util(util), m_Ui(ui) {
  CCustGridWnd* grid = m_ui->c1050;
  grid->SetOwnerPageId(kOwnerId);
  grid->AddColumn(694, kColumnWidth);
  // Delete takes every selected row.
  grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
  connect(grid, &CCustGridWnd::cellEditEnd, this, [this](int row, int) {
    SetModified(true);
    // Edits are marked modified even with no account; when the shown check succeeds, the addresses
    // are flagged changed too.
    if (m_pAccount && CheckMemberAddressEdit(*m_ui->c1050, row, *m_pAccount, m_Ui))
      m_bAddressesChanged = true;
  });
  connect(m_ui->c1131, &QPushButton::clicked, this, [this] { OnNewMember(); });
  connect(m_ui->c1133, &QPushButton::clicked, this, [this] { OnDeleteMembers(); });
  connect(m_ui->c1049, &QPushButton::clicked, this, [this] { OnImport(); });
  connect(m_ui->c1154, &QCheckBox::clicked, this, [this] { SetModified(true); });
  connect(m_ui->c1155, &QCheckBox::clicked, this, [this] { SetModified(true); });
  // 1192 alone does not mark the account modified: the import reads it and
  // the next save stores it.
}

CSubDlgAccountsMembers::~CSubDlgAccountsMembers() = default;

void CSubDlgAccountsMembers::SetModified(bool modified) {
  m_bModified = modified;
  if (modified) emit this->modified();
}

int CSubDlgAccountsMembers::AppendRow(const std::string& address) {
  CCustGridWnd* grid = m_ui->c1050;
  const int row = grid->InsertGridRow();
  grid->SetCell(row, 0, CCustGridWnd::Cell::String, QString::fromStdString(address));
  return row;
}

// Rows must be ascending and unique: the compaction walks members once and advances through rows
// in step. For example, rows {1,3} of four members leave members 0 and 2, moved to slots 0 and 1.
void CSubDlgAccountsMembers::RemoveMembers(const std::vector<int>& rows) {
  if (!rows.empty()) m_bAddressesChanged = true;
  m_ui->c1050->RemoveGridRows(rows);
  auto& members = m_pAccount->m_Members;
  size_t kept = 0;
  auto removed = rows.begin();
  for (size_t i = 0; i < members.size(); ++i) {
    if (removed != rows.end() && static_cast<size_t>(*removed) == i) {
      ++removed;
      continue;
    }
    members[kept++] = std::move(members[i]);
  }
  members.resize(kept);
}

void CSubDlgAccountsMembers::ShowImportControls(bool bParent, CAccounts* account) {
  // With bParent the grid and its buttons are hidden and the shown account and grid are left as
  // they were.
  for (QWidget* control : std::initializer_list<QWidget*>{m_ui->c1131, m_ui->c1133, m_ui->c1049,
                                                          m_ui->c907, m_ui->c1050})
    control->setVisible(!bParent);
  if (bParent) return;
  m_pAccount = account;
  m_bModified = false;
  CCustGridWnd* grid = m_ui->c1050;
  grid->setRowCount(0);
  if (!m_pAccount) return;
  const auto& members = m_pAccount->m_Members;
  // A null member appears as an empty row; SaveAccount skips empty rows, so it stays in the list.
  const int first = grid->AppendGridRows(static_cast<int>(members.size()));
  for (size_t i = 0; i < members.size(); ++i)
    grid->SetCell(first + static_cast<int>(i), 0, CCustGridWnd::Cell::String,
                  QString::fromStdString(members[i] ? members[i]->m_EMAIL : ""));
  grid->FinishFilling();
  m_ui->c1154->setChecked(m_pAccount->m_ALLOWANONYMOUS != 0);
  m_ui->c1155->setChecked(m_pAccount->m_SENDTOPOSTMASTER != 0);
  m_ui->c1192->setChecked(m_pAccount->m_ADIMPORTONLYPRIMARY != 0);
}

void CSubDlgAccountsMembers::SaveAccount() {
  if (!m_pAccount) return;
  DebugOutput("CSubDlgAccountsMembers::SaveAccount begin");
  CCustGridWnd* grid = m_ui->c1050;
  QStringList removed;
  std::vector<int> removedRows;
  auto& members = m_pAccount->m_Members;
  for (int row = 0; row < grid->rowCount(); ++row) {
    const std::string text = grid->GetCellText(row, 0).toStdString();
    // Empty rows, rows beyond the member list and null members are neither renamed nor checked.
    if (text.empty() || static_cast<size_t>(row) >= members.size() || !members[row]) continue;
    // Only an edited address renames its member: a display name stays (D41).
    if (text != members[row]->m_EMAIL) {
      members[row]->m_EMAIL = text;
      members[row]->m_NAME = text;
      m_bAddressesChanged = true;
    }
    // Members are recipients: one address, of one of the account's domains.
    if (m_Util.IsSingleEmailAddress(text) && m_pAccount->IsLocalAddress(text)) continue;
    removed << QString::fromStdString(text);
    // Rows are collected in ascending order, as RemoveMembers requires.
    removedRows.push_back(row);
  }
  RemoveMembers(removedRows);
  if (!removed.isEmpty()) {
    m_Ui.MessageBox(this, ResFormat(715, {removed.join(QStringLiteral(", "))}),
                    UiServices::Buttons::Ok, UiServices::Icon::Information);
    // Removals re-mark the page modified through SetModified, and the signal is sent; the flag is
    // then cleared on the last lines here.
    SetModified(true);
  }
  m_pAccount->m_ALLOWANONYMOUS = m_ui->c1154->isChecked() ? 1 : 0;
  m_pAccount->m_SENDTOPOSTMASTER = m_ui->c1155->isChecked() ? 1 : 0;
  m_pAccount->m_ADIMPORTONLYPRIMARY = m_ui->c1192->isChecked() ? 1 : 0;
  m_bModified = false;
  DebugOutput("CSubDlgAccountsMembers::SaveAccount end");
}

void CSubDlgAccountsMembers::OnNewMember() {
  if (!m_pAccount) return;
  const std::string placeholder = ResText(714).toStdString();
  // An unedited placeholder row blocks a second one until it is renamed.
  if (m_pAccount->HasMember(placeholder)) return;
  auto member = std::make_unique<DomainMember>();
  member->m_EMAIL = placeholder;
  member->m_NAME = placeholder;
  m_pAccount->m_Members.push_back(std::move(member));
  AppendRow(placeholder);
  m_ui->c1050->FinishFilling();
  SetModified(true);
}

void CSubDlgAccountsMembers::OnDeleteMembers() {
  if (!m_pAccount) return;
  CCustGridWnd* grid = m_ui->c1050;
  std::set<int> rows;
  // A set makes the rows sorted and unique even when selection ranges overlap, e.g. rows 3–4 and
  // row 1 give {1,3,4}.
  for (const QItemSelectionRange& range : grid->selectionModel()->selection())
    for (int row = range.top(); row <= range.bottom(); ++row) rows.insert(row);
  if (rows.empty()) return;
  RemoveMembers(std::vector<int>(rows.begin(), rows.end()));
  grid->FinishFilling();
  SetModified(true);
}

void CSubDlgAccountsMembers::OnImport() {
  if (!m_pAccount) return;
  std::vector<ImportedADUsers> users;
  {
    // Scoped so the manager is destroyed before the grid is filled.
    CActiveDirManager manager(m_Config.m_DomainName);
    if (m_ui->c1192->isChecked())
      manager.GetUsersMail(users);
    else
      manager.GetUsersProxyAddresses(users);
  }
  for (const ImportedADUsers& user : users) {
    // Each user is added before the next is checked, so duplicates within one import are skipped
    // as well.
    if (m_pAccount->HasMember(user.m_Email)) continue;
    auto member = std::make_unique<DomainMember>();
    member->m_EMAIL = user.m_Email;
    member->m_NAME = user.m_Name;
    m_pAccount->m_Members.push_back(std::move(member));
    AppendRow(user.m_Email);
  }
  m_ui->c1050->FinishFilling();
  // The page is marked modified even when the import added nobody.
  SetModified(true);
}
