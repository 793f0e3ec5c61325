/*
 * Edits the RSS feed links of each configured account, and of each member of a multiple (domain)
 * account: a tree picks the owner and a grid lists that owner's links, one row per link in list
 * order. Tree items carry raw account and member pointers in their item data; AccountOf, MemberOf
 * and IndexOf check them against the configuration before any use, so an item whose owner is gone
 * yields null. Adding or deleting links and members changes the configuration at once. Grid cell
 * edits are only flagged in m_bGridEdited and are copied back by SaveGridToConfig on a change of
 * tree selection, on leaving the page and at Apply. OnSetActive rebuilds the tree each time the
 * page is shown, and OnApply writes the links file while m_bLinksChanged is set.
 */
#include "console/pages/PropPageRSS.h"

#include "ui_PropPageRSS.h"

#include <QKeyEvent>
#include <QSignalBlocker>
#include <algorithm>
#include <map>
#include <set>

#include "common/StrUtil.h"
#include "common/Util.h"
#include "config/MasterConfig.h"
#include "config/RssLinksFile.h"
#include "console/dialogs/AddRSSFeedDlg.h"
#include "console/dialogs/RSSDest.h"
#include "console/framework/SaveFailure.h"
#include "console/framework/UiServices.h"
#include "console/framework/UiText.h"

using bvRSSFramework::CFeedSource;

// Lets these pointer types travel in QVariant item data through fromValue and value, which NewItem
// and AccountOf/MemberOf rely on.
Q_DECLARE_METATYPE(CAccounts*)
Q_DECLARE_METATYPE(DomainMember*)

namespace {

// ResText ids of the three interval texts in the grid's third column: FillGrid turns rates 1, 2
// and 3 into these texts, and SaveGridToConfig turns the texts back into rates.
constexpr int kDailyText = 124, kFiveMinutesText = 122, kHourlyText = 123;
// Roles on column 0 of each tree item: the owning account, and the member (null on an account's
// own item and on the root).
constexpr int kAccountRole = Qt::UserRole, kMemberRole = Qt::UserRole + 1;
// Column 0 holds the description and column 2 the interval; only this column is checked by
// CheckLinkEdit.
constexpr int kLinkColumn = 1;
// The link a cell showed before its input: a refused input puts it back.
// Above the roles the grid gives its cells.
constexpr int kAcceptedLinkRole = Qt::UserRole + 16;

// The new item becomes a child of `parent`, which owns it; the pointers are stored as they are and
// are checked again whenever they are read back.
QTreeWidgetItem* NewItem(QTreeWidgetItem* parent, const std::string& text, CAccounts* account,
                         DomainMember* member = nullptr) {
  auto* item = new QTreeWidgetItem(parent, QStringList(Q(text)));
  item->setData(0, kAccountRole, QVariant::fromValue(account));
  item->setData(0, kMemberRole, QVariant::fromValue(member));
  return item;
}

// Members are matched by address, not by name. A null member gives -1 even if the list holds a
// null entry, because the `member &&` guard is tested on the result.
int IndexOf(const CAccounts& account, const DomainMember* member) {
  const auto& members = account.m_Members;
  const auto it = std::find_if(members.begin(), members.end(),
                               [member](const auto& m) { return m.get() == member; });
  return member && it != members.end() ? static_cast<int>(it - members.begin()) : -1;
}

}  // namespace

// Dialog 52 with caption 215. The grid's event filter routes its Delete key to OnDeleteLink, and
// the buttons route to the link and destination handlers.
CPropPageRSS::CPropPageRSS(CMasterConfig& config, const CUtil& util, UiServices& ui,
                           std::vector<std::string>& newAccountNames)
    : CExtResizablePropertyPageNew(52, 215, config, ui),
      m_Util(util),
      m_arrNewAccountNames(newAccountNames),
      m_ui(std::make_unique<Ui::CPropPageRSS>()) {
  m_ui->setupUi(this);
  SetStringTexts(this);
  m_ui->c789->installEventFilter(this);
  connect(m_ui->c1085, &QTreeWidget::itemSelectionChanged, this, [this] { OnTreeSelChanged(); });
  connect(m_ui->c1053, &QPushButton::clicked, this, [this] { OnAddLink(); });
  connect(m_ui->c1055, &QPushButton::clicked, this, [this] { OnDeleteLink(); });
  connect(m_ui->c890, &QPushButton::clicked, this, [this] { OnAddDestination(); });
  connect(m_ui->c889, &QPushButton::clicked, this, [this] { OnDeleteDestination(); });
  // The grid reports its owner's edits; they reach the links at the next
  // change of owner, when the page is left and at Apply.
  connect(m_ui->c789, &CCustGridWnd::cellEditEnd, this, [this](int row, int column) {
    // A refused link leaves both flags as they were. An edit in any other column always counts.
    if (column == kLinkColumn && !CheckLinkEdit(row)) return;
    m_bLinksChanged = 1;
    m_bGridEdited = true;
  });
}

CPropPageRSS::~CPropPageRSS() = default;

// Three grid columns with header text ids and widths in pixels. The tree itself is only built in
// OnSetActive, so the root pointer starts null here.
bool CPropPageRSS::OnInitDialog() {
  CCustGridWnd& grid = *m_ui->c789;
  grid.SetOwnerPageId(GetDialogId());
  grid.AddColumn(674, 80);
  grid.AddColumn(675, 195);
  grid.AddColumn(724, 80);
  grid.setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_hRootItem = nullptr;
  return true;
}

bool CPropPageRSS::OnSetActive() {
  // Accounts and members may have changed on other pages: the tree is
  // rebuilt (the rows shown were stored when the page was left).
  m_ui->c789->setRowCount(0);
  QTreeWidget& tree = *m_ui->c1085;
  // Clearing and refilling the tree would otherwise fire itemSelectionChanged and run
  // OnTreeSelChanged against a half-built tree; the grid stays empty until the administrator picks
  // an item.
  const QSignalBlocker blocker(&tree);
  tree.clear();
  // The root carries no account data, so AccountOf returns null for it.
  m_hRootItem = new QTreeWidgetItem(&tree, QStringList(ResText(673)));
  for (int i = 0; i < m_Config.m_nAccounts; ++i) {
    CAccounts* account = m_Config.GetAccount(i);
    if (!account) continue;
    QTreeWidgetItem* item = NewItem(m_hRootItem, account->m_sAccountName, account);
    // A single account's item stays a leaf and selects the account's own links; only multiple
    // accounts get member children.
    if (!account->m_ISMULTIPLE) continue;
    // Members sharing a display name are told apart by their addresses.
    std::map<QString, int> names;
    for (const auto& member : account->m_Members)
      if (member) ++names[Q(member->m_NAME).toCaseFolded()];
    for (const auto& member : account->m_Members) {
      if (!member) continue;
      const bool shared = names[Q(member->m_NAME).toCaseFolded()] > 1 && !member->m_EMAIL.empty();
      NewItem(item, shared ? member->m_NAME + " <" + member->m_EMAIL + ">" : member->m_NAME,
              account, member.get());
    }
  }
  m_hRootItem->setExpanded(true);
  return CExtResizablePropertyPageNew::OnSetActive();
}

bool CPropPageRSS::OnKillActive() {
  // While the page is away, other pages may delete the owner, and a new
  // member may take the memory of a deleted one: the edited rows are stored
  // now, while the owner is sure.
  if (m_bGridEdited) SaveGridToConfig();
  return CExtResizablePropertyPageNew::OnKillActive();
}

// The base class's Apply runs first, and a refusal there stops everything. m_bLinksChanged is
// cleared only on success; after a failed write the page is marked modified again, so Apply can be
// retried.
bool CPropPageRSS::OnApply() {
  if (!CExtResizablePropertyPageNew::OnApply()) return false;
  if (m_bLinksChanged) {
    if (m_bGridEdited) SaveGridToConfig();
    // Without accounts there are no links and the file is not written.
    if (!m_Config.SaveRSSXML() && m_Config.m_nAccounts > 0) {
      // The message names the links file's path for this configuration context.
      ShowSaveFailure(m_Ui, this, rsslinks::FilePath(m_Config.Context()));
      SetModified(true);
      return false;
    }
  }
  m_bLinksChanged = 0;
  return true;
}

// Appends one row for a link. A rate other than 1, 2 or 3 leaves the interval cell empty, and such
// a row is stored back with rate 3 if the grid is later saved.
void CPropPageRSS::FillGrid(const QString& description, const QString& link, int refreshRate) {
  CCustGridWnd& grid = *m_ui->c789;
  const int row = grid.InsertGridRow();
  grid.SetCell(row, 0, CCustGridWnd::Cell::String, description);
  grid.SetCell(row, kLinkColumn, CCustGridWnd::Cell::String, link);
  // Seeds the accepted value, so the first refused edit of this cell puts back the link it was
  // filled with.
  grid.item(row, kLinkColumn)->setData(kAcceptedLinkRole, link);
  QString interval;
  switch (refreshRate) {
    case 1: interval = ResText(kDailyText); break;
    case 2: interval = ResText(kFiveMinutesText); break;
    case 3: interval = ResText(kHourlyText); break;
    default: break;
  }
  grid.SetCell(row, 2, CCustGridWnd::Cell::DemoComboCell, interval);
}

// The cell text is trimmed before the check. LinkRefusal gives a text id on refusal and 0 on
// acceptance. Accepted text is written back trimmed and becomes the new accepted link. A missing
// cell returns false, so the edit is not flagged.
bool CPropPageRSS::CheckLinkEdit(int row) {
  CCustGridWnd& grid = *m_ui->c789;
  QTableWidgetItem* cell = grid.item(row, kLinkColumn);
  if (!cell) return false;
  // The add-feed dialog's own check: a link the RSS pass could never fetch
  // is not taken.
  const QString link = grid.GetCellText(row, kLinkColumn).trimmed();
  if (const unsigned refusal = CAddRSSFeedDlg::LinkRefusal(link)) {
    grid.SetCellText(row, kLinkColumn, cell->data(kAcceptedLinkRole).toString());
    grid.RefuseCellInput();
    m_Ui.MessageBox(this, ResText(refusal));
    return false;
  }
  grid.SetCellText(row, kLinkColumn, link);
  cell->setData(kAcceptedLinkRole, link);
  return true;
}

// Copies row i into the owner's link i. This holds only because FillGrid fills in list order and
// OnAddLink and OnDeleteLink change the list and the grid together. The flag is cleared first, so
// one batch of edits is stored at most once, even when the owner is gone. Always returns true.
bool CPropPageRSS::SaveGridToConfig() {
  m_bGridEdited = false;
  // The remembered owner is checked again because another page may have deleted the account. The
  // member is likewise checked by IndexOf, because a new member may sit at a freed address.
  CAccounts* account = IsListed(m_pDestination) ? m_pDestination : nullptr;
  if (!account) return true;
  DomainMember* member =
      IndexOf(*account, m_pDestinationMember) >= 0 ? m_pDestinationMember : nullptr;
  std::vector<CFeedSource>* links =
      account->m_ISMULTIPLE ? (member ? &member->m_RSSFeeds : nullptr) : &account->m_RSSFeeds;
  const CCustGridWnd& grid = *m_ui->c789;
  for (int row = 0; row < grid.rowCount(); ++row) {
    const QString description = grid.GetCellText(row, 0);
    const QString link = grid.GetCellText(row, 1);
    const QString interval = grid.GetCellText(row, 2);
    // A fully empty row shows message 643 once per such row and leaves its link unchanged.
    if (description.isEmpty() && link.isEmpty() && interval.isEmpty()) {
      m_Ui.MessageBox(this, ResText(643));
      continue;
    }
    // Rows past the end of the list are skipped and never appended.
    if (!links || static_cast<size_t>(row) >= links->size()) continue;
    CFeedSource& source = (*links)[static_cast<size_t>(row)];
    source.m_Link = link.toStdString();
    source.m_Description = description.toStdString();
    // Texts are matched case-insensitively; any other text, the empty one included, gives rate 3.
    if (interval.compare(ResText(kDailyText), Qt::CaseInsensitive) == 0)
      source.m_RefreshRate = 1;
    else if (interval.compare(ResText(kFiveMinutesText), Qt::CaseInsensitive) == 0)
      source.m_RefreshRate = 2;
    else
      source.m_RefreshRate = 3;
  }
  return true;
}

bool CPropPageRSS::eventFilter(QObject* watched, QEvent* event) {
  // Delete takes links only when the grid itself has the focus: not from an
  // edit field, not from a cell being edited (its editor has the focus).
  if (watched == m_ui->c789 && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete && m_ui->c789->hasFocus()) {
    OnDeleteLink();
    // Returning true consumes the key, so the grid never handles Delete itself.
    return true;
  }
  return CExtResizablePropertyPageNew::eventFilter(watched, event);
}

// The first of the selected items, or null when nothing is selected.
QTreeWidgetItem* CPropPageRSS::Selected() const {
  const QList<QTreeWidgetItem*> selected = m_ui->c1085->selectedItems();
  return selected.isEmpty() ? nullptr : selected.front();
}

// A linear scan by pointer over the configured accounts; a null account is never listed.
bool CPropPageRSS::IsListed(const CAccounts* account) const {
  for (int i = 0; account && i < m_Config.m_nAccounts; ++i)
    if (m_Config.GetAccount(i) == account) return true;
  return false;
}

CAccounts* CPropPageRSS::AccountOf(const QTreeWidgetItem* item) const {
  CAccounts* account = item ? item->data(0, kAccountRole).value<CAccounts*>() : nullptr;
  return IsListed(account) ? account : nullptr;
}

// Null for an account's own item. It is also null when the stored member is no longer in that
// account's m_Members.
DomainMember* CPropPageRSS::MemberOf(const QTreeWidgetItem* item) const {
  const CAccounts* account = AccountOf(item);
  DomainMember* member = account ? item->data(0, kMemberRole).value<DomainMember*>() : nullptr;
  return member && IndexOf(*account, member) >= 0 ? member : nullptr;
}

// A single account gives its own list; a multiple account gives only a member's list. A multiple
// account's own item gives null, with message 661 when `showMissingMember` is set.
std::vector<CFeedSource>* CPropPageRSS::OwnerLinks(const QTreeWidgetItem* item,
                                                   bool showMissingMember) {
  CAccounts* account = AccountOf(item);
  if (!account) return nullptr;
  if (!account->m_ISMULTIPLE) return &account->m_RSSFeeds;
  if (DomainMember* member = MemberOf(item)) return &member->m_RSSFeeds;
  if (showMissingMember) m_Ui.MessageBox(this, ResText(661));
  return nullptr;
}

void CPropPageRSS::OnTreeSelChanged() {
  // Pending edits must reach the previous owner before the grid is cleared below, otherwise they
  // would be lost.
  if (m_bGridEdited) SaveGridToConfig();
  CCustGridWnd& grid = *m_ui->c789;
  grid.setRowCount(0);
  QTreeWidgetItem* item = Selected();
  // Parent items (the root, or an account with members) and a root without children show nothing
  // and keep the previous destination.
  if (!item || item->childCount() > 0 || item == m_hRootItem) return;
  if (!AccountOf(item)) return;
  m_pDestination = AccountOf(item);
  m_pDestinationMember = MemberOf(item);
  // A multiple account with no members is a leaf: it becomes the destination with a null member,
  // and its grid stays empty without a message.
  if (const std::vector<CFeedSource>* links = OwnerLinks(item, false))
    for (const CFeedSource& link : *links)
      FillGrid(Q(link.m_Description), Q(link.m_Link), link.m_RefreshRate);
  grid.FinishFilling();
}

void CPropPageRSS::OnAddLink() {
  QTreeWidgetItem* item = Selected();
  if (!item) return;
  // An account that has member items cannot hold links itself, so the administrator is told to
  // pick a member.
  if (item->childCount() > 0) {
    m_Ui.MessageBox(this, ResText(661));
    return;
  }
  std::vector<CFeedSource>* links = OwnerLinks(item, true);
  if (!links) return;
  CAddRSSFeedDlg dialog(m_Ui, this);
  if (m_Ui.Exec(dialog) != QDialog::Accepted) return;
  if (dialog.m_strDescription.isEmpty() || dialog.m_strLink.isEmpty()) {
    m_Ui.MessageBox(this, ResText(643));
    return;
  }
  CFeedSource source;
  source.m_Description = dialog.m_strDescription.toStdString();
  source.m_Link = dialog.m_strLink.toStdString();
  // Daily gives 1, five minutes 2, and anything else 3, matching the texts FillGrid shows.
  source.m_RefreshRate = dialog.m_bDaily ? 1 : dialog.m_bFiveMinutes ? 2 : 3;
  // The link is appended to both the list and the grid, so row i still matches link i.
  links->push_back(source);
  FillGrid(dialog.m_strDescription, dialog.m_strLink, source.m_RefreshRate);
  m_ui->c789->FinishFilling();
  m_bLinksChanged = 1;
  SetModified(true);
}

void CPropPageRSS::OnDeleteLink() {
  CCustGridWnd& grid = *m_ui->c789;
  std::set<int> rows;
  // A std::set merges overlapping ranges and sorts the rows, so the loop below can go strictly
  // bottom-up.
  for (const QTableWidgetSelectionRange& range : grid.selectedRanges())
    for (int row = range.topRow(); row <= range.bottomRow(); ++row) rows.insert(row);
  if (rows.empty()) return;
  // The owner comes from the current tree selection, which is the owner the grid shows.
  std::vector<CFeedSource>* links = OwnerLinks(Selected(), false);
  if (!links) return;
  // From the bottom up, so that the rows still to go keep their indexes
  // whatever order the ranges came in.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    // Only rows that exist in the list are erased; the grid row goes in any case.
    if (static_cast<size_t>(*it) < links->size()) links->erase(links->begin() + *it);
    grid.RemoveGridRow(*it);
  }
  // The Delete key too: an Apply must not leave the removed links in the file.
  m_bLinksChanged = 1;
  SetModified(true);
}

void CPropPageRSS::OnAddDestination() {
  QTreeWidgetItem* item = Selected();
  // Members are added to an account's own item only.
  CAccounts* account = MemberOf(item) ? nullptr : AccountOf(item);
  if (!account) return;
  if (!account->m_ISMULTIPLE) {
    m_Ui.MessageBox(this, ResText(664));
    return;
  }
  CRSSDest dialog(this);
  if (m_Ui.Exec(dialog) != QDialog::Accepted) return;
  const std::string address = dialog.m_strAddress.toStdString();
  // The checks run in order: duplicate (message 1), then not one single address (663), then not
  // local to the account (662). The first failing one gives the message and nothing is added.
  if (account->HasMember(address)) {
    m_Ui.MessageBox(this, ResText(1));
  } else if (!m_Util.IsSingleEmailAddress(address)) {
    // One address: item mails go to it as one recipient.
    m_Ui.MessageBox(this, ResText(663));
  } else if (!account->IsLocalAddress(address)) {
    m_Ui.MessageBox(this, ResText(662));
  } else {
    auto member = std::make_unique<DomainMember>();
    member->m_NAME = address;
    member->m_EMAIL = address;
    // The pointer from get() stays valid after the move below, because only ownership moves to
    // m_Members and the member itself stays where it is.
    NewItem(item, address, account, member.get());
    account->m_Members.push_back(std::move(member));
    item->setExpanded(true);
    SetModified(true);
    m_bLinksChanged = 1;
    // The name is pushed on each addition, so it may appear more than once.
    m_arrNewAccountNames.push_back(account->m_sAccountName);
  }
}

// Only a member's item of a multiple account is handled. The index is taken while the member is
// still listed.
void CPropPageRSS::OnDeleteDestination() {
  QTreeWidgetItem* item = Selected();
  CAccounts* account = AccountOf(item);
  DomainMember* member = MemberOf(item);
  if (!account || !account->m_ISMULTIPLE || !member) return;
  const int index = IndexOf(*account, member);
  {
    // The grid shows the member's links: they go with it, unstored.
    const QSignalBlocker blocker(m_ui->c1085);
    // The grid is emptied first, so its rows are dropped rather than stored to a member that is
    // about to be destroyed.
    m_ui->c789->setRowCount(0);
    // Deleting the item may change the selection. With signals blocked, OnTreeSelChanged runs only
    // once, at the end, after the member is gone.
    delete item;
    member->m_RSSFeeds.clear();
    // Erasing destroys the member, so `member` must not be used after this line; the IndexOf
    // checks keep the stale m_pDestinationMember from being written to.
    account->m_Members.erase(account->m_Members.begin() + index);
  }
  SetModified(true);
  m_bLinksChanged = 1;
  // The accounts page reloads this account's members.
  m_arrNewAccountNames.push_back(account->m_sAccountName);
  // Stores nothing and refills the grid for whatever item is selected now.
  OnTreeSelChanged();
}
