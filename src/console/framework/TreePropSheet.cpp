/*
 * Builds a property sheet whose pages are picked from a tree of their caption paths, with a page
 * frame on the right. In tree mode CreateControls makes the buttons, frame and tree, and
 * RefillPageTree turns each page title into nested items that store the page index under
 * kPageRole, or -1 for a branch. A user's selection runs OnCurrentItemChanged, then SelChanging,
 * then SetActivePage. The m_nRefillingPageTreeContent counter makes the handlers ignore selection
 * changes the sheet makes itself. An application-wide event filter, installed in CreateControls
 * and removed in the destructor, turns Ctrl key combinations into MoveToPage calls.
 */
#include "console/framework/TreePropSheet.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QStyle>
#include <QTabBar>
#include <QVBoxLayout>
#include <algorithm>

#include "console/framework/PageIcons.h"
#include "console/framework/PropPageFrame.h"
#include "console/framework/TreeCtrlNew.h"
#include "console/framework/UiText.h"

namespace TreePropSheet {

namespace {

// Item data role holding the page index of a tree item; -1 marks a branch that has no page.
constexpr int kPageRole = Qt::UserRole;
// The tree's background: red 191, green 219, blue 255.
const QColor kTreeBackground(191, 219, 255);

// Height of a tab item: the caption bar is as high as the tab row it
// replaces.
int TabItemHeight() {
  // A throwaway tab bar with one empty tab yields the style's tab height without showing anything.
  QTabBar bar;
  bar.addTab(QString());
  return bar.sizeHint().height();
}

}  // namespace

// Example: "a\::b::c" first matches "::" at 2, after one backslash, so it searches on; the next
// match at 5 follows 'b'. The answer is "a::b" and path becomes "c".
QString SplitPageTreePath(QString& path) {
  static const QString kSeparator = QStringLiteral("::");
  qsizetype at = 0;
  for (;;) {
    at = path.indexOf(kSeparator, at);
    if (at < 0) {
      // With no separator left, the remaining text is the last component; clearing path is what
      // ends the callers' loops.
      QString whole = path;
      path.clear();
      return whole;
    }
    if (at > 0) {
      qsizetype backslashes = 0;
      // Counts the backslashes just before the separator; an even count means they escape each
      // other, so the separator is real.
      for (qsizetype i = at - 1; i >= 0 && path[i] == u'\\'; --i) ++backslashes;
      if (backslashes % 2 == 0) break;
    }
    // An escaped separator, or one at the very start (which no console
    // caption has): search on.
    ++at;
  }
  QString first = path.left(at);
  first.replace(QStringLiteral("\\::"), QStringLiteral("::"));
  first.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
  // Skips the two separator characters.
  path = path.mid(at + kSeparator.size());
  return first;
}

CTreePropSheet::CTreePropSheet(UiServices& ui, QWidget* parent)
    : CExtResizablePropertySheet(ui, parent) {}

// m_bDestroying is set first so OnCurrentItemChanged ignores signals the tree sends while it is
// torn down; the filter exists only when CreateControls ran in tree mode.
CTreePropSheet::~CTreePropSheet() {
  m_bDestroying = true;
  if (m_pTree) m_pTree->disconnect(this);
  if (m_bTreeViewMode && IsCreated()) qApp->removeEventFilter(this);
}

// pageCaption and treeImages are taken only in tree mode; otherwise they keep their earlier
// values.
bool CTreePropSheet::SetTreeViewMode(bool treeViewMode, bool pageCaption, bool treeImages) {
  if (IsCreated()) return false;
  m_bTreeViewMode = treeViewMode;
  if (treeViewMode) {
    m_bPageCaption = pageCaption;
    m_bTreeImages = treeImages;
  }
  return true;
}

bool CTreePropSheet::SetTreeWidth(int width) {
  if (IsCreated()) return false;
  m_nPageTreeWidth = width;
  return true;
}

QString CTreePropSheet::FormatEmptyPageText(const QString& text, const QString& caption) const {
  return FormatText(text, {caption});
}

bool CTreePropSheet::SetPageIcon(CExtResizablePropertyPage* page, int iconNumber) {
  const QIcon icon = PageIcon(iconNumber);
  if (icon.isNull()) return false;
  page->SetIcon(icon);
  return true;
}

bool CTreePropSheet::DestroyPageIcon(CExtResizablePropertyPage* page) {
  if (page->GetIcon().isNull()) return false;
  page->SetIcon(QIcon());
  return true;
}

// A page never passed to EnablePage counts as enabled: only recorded states can disable.
bool CTreePropSheet::IsPageEnabled(const CExtResizablePropertyPage* page) const {
  auto it = m_pageStates.find(page);
  return it == m_pageStates.end() || it->second;
}

// If ActivateNextPage finds no other selectable page, the page stays active and nothing is
// recorded or changed.
bool CTreePropSheet::EnablePage(CExtResizablePropertyPage* page, bool enable) {
  const bool previous = IsPageEnabled(page);
  if (!enable && page == GetActivePage()) {
    ActivateNextPage();
    if (page == GetActivePage()) return previous;
  }
  m_pageStates[page] = enable;
  page->setEnabled(enable);
  UpdateTreeItemColours();
  return previous;
}

CTreeCtrlNew* CTreePropSheet::NewPageTree() { return new CTreeCtrlNew(this); }

CPropPageFrame* CTreePropSheet::NewPageFrame() { return new CPropPageFrameDefault(this); }

// In tree mode the frame and tree are both created before RefillPageTree and any caption update,
// which need them.
void CTreePropSheet::CreateControls() {
  if (!m_bTreeViewMode) return CExtResizablePropertySheet::CreateControls();

  // Help is not built: no help file exists on Linux.
  CreateButtons();
  OkButton()->setText(ResText(686));
  CancelButton()->setText(ResText(687));
  ApplyButton()->setText(ResText(688));

  m_pFrame = NewPageFrame();
  m_pFrame->ShowCaption(m_bPageCaption);
  m_pFrame->SetCaptionHeight(TabItemHeight());
  m_pFrame->SetPageArea(PageArea());

  m_pTree = NewPageTree();
  m_pTree->setObjectName(QStringLiteral("c%1").arg(kPageTreeId));
  // The configured width covers tree plus separator; the separator is the layout spacing. Defaults
  // give 150 - 5 = 145.
  m_pTree->setFixedWidth(m_nPageTreeWidth - m_nSeparatorWidth);
  connect(m_pTree, &QTreeWidget::currentItemChanged, this, &CTreePropSheet::OnCurrentItemChanged);

  auto* panes = new QHBoxLayout;
  panes->setSpacing(m_nSeparatorWidth);
  panes->addWidget(m_pTree);
  // Stretch 1 gives all extra width to the frame; the tree keeps its fixed width.
  panes->addWidget(m_pFrame, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(panes);
  layout->addWidget(ButtonRow());

  RefillPageTree();
  // Filtering on the application sees key presses for any child of the sheet before the focused
  // widget does.
  qApp->installEventFilter(this);
}

// FitTreeWidth runs last, after the items are expanded and given their height.
void CTreePropSheet::OnInitDialog() {
  if (!m_bTreeViewMode) return;
  if (m_bAutoExpandTree) m_pTree->expandAll();
  SelectActivePageItem();
  UpdateCaption();
  if (m_runFirstRunWizard) m_runFirstRunWizard(this);
  m_pTree->SetItemHeight(kItemHeight);
  m_pTree->SetBkColor(kTreeBackground);
  FitTreeWidth();
}

void CTreePropSheet::FitTreeWidth() {
  // The tree width is the Windows one, measured for its 8-point dialog
  // font; Linux fonts are wider, and a caption is never cut short: the tree
  // grows to its widest item, next to a vertical scroll bar.
  const int frame = 2 * m_pTree->frameWidth();
  const int scrollBar = m_pTree->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_pTree);
  // Example: items 180 wide, a 1-pixel frame on each side and a 16-pixel scroll bar need 198, more
  // than 145, so the tree is 198 wide.
  const int needed = m_pTree->GetItemsWidth() + frame + scrollBar;
  m_pTree->setFixedWidth(std::max(m_nPageTreeWidth - m_nSeparatorWidth, needed));
}

// Before CreateControls there is no tree. After it, the whole tree is rebuilt, since items carry
// page indices.
void CTreePropSheet::OnPageAdded() {
  if (!m_pTree) return;
  RefillPageTree();
  SelectActivePageItem();
  UpdateCaption();
}

void CTreePropSheet::OnActivePageChanged() {
  if (!m_pTree) return;
  // While the tree itself changes its selection, it is already there.
  if (m_nRefillingPageTreeContent == 0) SelectActivePageItem();
  UpdateCaption();
}

// The counter marks this selection as the sheet's own, so OnCurrentItemChanged does not run
// SelChanging and SetActivePage again.
void CTreePropSheet::SelectActivePageItem() {
  QTreeWidgetItem* item = GetPageTreeItem(GetActiveIndex());
  if (!item) return;
  ++m_nRefillingPageTreeContent;
  m_pTree->setCurrentItem(item);
  --m_nRefillingPageTreeContent;
}

// Clearing and inserting can emit currentItemChanged; the raised counter makes the handler ignore
// them.
void CTreePropSheet::RefillPageTree() {
  ++m_nRefillingPageTreeContent;
  m_pTree->clear();
  for (int i = 0; i < GetPageCount(); ++i) {
    CExtResizablePropertyPage* page = GetPage(i);
    QTreeWidgetItem* item = CreatePageTreeItem(page->GetTitle(), nullptr);
    item->setData(0, kPageRole, i);
    if (m_bTreeImages) item->setIcon(0, page->GetIcon());
  }
  UpdateTreeItemColours();
  --m_nRefillingPageTreeContent;
}

// At each level the child with the same text is reused, and missing ones are created as branches
// (-1). "Advanced::Timeouts" finds or makes the top-level "Advanced", then its child "Timeouts".
// The deepest item is returned, and RefillPageTree gives it the page index.
QTreeWidgetItem* CTreePropSheet::CreatePageTreeItem(const QString& path, QTreeWidgetItem* parent) {
  QString rest = path;
  const QString text = SplitPageTreePath(rest);
  const int count = parent ? parent->childCount() : m_pTree->topLevelItemCount();
  QTreeWidgetItem* item = nullptr;
  for (int i = 0; i < count && !item; ++i) {
    QTreeWidgetItem* child = parent ? parent->child(i) : m_pTree->topLevelItem(i);
    if (child->text(0) == text) item = child;
  }
  if (!item) {
    item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_pTree);
    item->setText(0, text);
    item->setData(0, kPageRole, -1);
  }
  return rest.isEmpty() ? item : CreatePageTreeItem(rest, item);
}

// Enabled pages take the tree palette's Active text brush, disabled ones its Disabled brush.
void CTreePropSheet::UpdateTreeItemColours() {
  if (!m_pTree) return;
  for (int i = 0; i < GetPageCount(); ++i) {
    QTreeWidgetItem* item = GetPageTreeItem(i);
    if (!item) continue;
    const QPalette::ColorGroup group =
        IsPageEnabled(GetPage(i)) ? QPalette::Active : QPalette::Disabled;
    item->setForeground(0, m_pTree->palette().brush(group, QPalette::Text));
  }
}

// Linear search in tree order; a negative index is refused first, so no branch item (-1) is ever
// answered.
QTreeWidgetItem* CTreePropSheet::GetPageTreeItem(int pageIndex) const {
  if (!m_pTree || pageIndex < 0) return nullptr;
  for (QTreeWidgetItemIterator it(m_pTree); *it; ++it)
    if (PageIndexOf(*it) == pageIndex) return *it;
  return nullptr;
}

// A null item answers -1, as a branch does.
int CTreePropSheet::PageIndexOf(const QTreeWidgetItem* item) const {
  return item ? item->data(0, kPageRole).toInt() : -1;
}

// A branch is selectable only with m_bAllowEmptyPageSelection. A page is selectable when enabled
// or when disabled pages are not skipped. With the defaults, only enabled pages qualify.
bool CTreePropSheet::IsItemSelectable(const QTreeWidgetItem* item) const {
  const int page = PageIndexOf(item);
  return (page != -1 || m_bAllowEmptyPageSelection) &&
         (page == -1 || IsPageEnabled(GetPage(page)) || !m_bSkipDisabledPages);
}

// Null for the last child of its parent, or the last top-level item.
QTreeWidgetItem* CTreePropSheet::NextSibling(const QTreeWidgetItem* item) const {
  QTreeWidgetItem* parent = item->parent();
  const int index = parent ? parent->indexOfChild(const_cast<QTreeWidgetItem*>(item))
                           : m_pTree->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item));
  const int count = parent ? parent->childCount() : m_pTree->topLevelItemCount();
  if (index + 1 >= count) return nullptr;
  return parent ? parent->child(index + 1) : m_pTree->topLevelItem(index + 1);
}

// Pre-order successor: the first child, else the next sibling of the item or of its nearest
// ancestor; after the very last item it wraps to the first.
QTreeWidgetItem* CTreePropSheet::GetNextItem(QTreeWidgetItem* item) const {
  if (item->childCount()) return item->child(0);
  for (QTreeWidgetItem* up = item; up; up = up->parent())
    if (QTreeWidgetItem* next = NextSibling(up)) return next;
  return m_pTree->topLevelItem(0);
}

// Reverse pre-order: the previous sibling's deepest last descendant, else the parent. The first
// top-level item wraps to the deepest last item of the tree.
QTreeWidgetItem* CTreePropSheet::GetPrevItem(QTreeWidgetItem* item) const {
  auto lastDescendant = [](QTreeWidgetItem* at) {
    while (at && at->childCount()) at = at->child(at->childCount() - 1);
    return at;
  };
  QTreeWidgetItem* parent = item->parent();
  const int index = parent ? parent->indexOfChild(item) : m_pTree->indexOfTopLevelItem(item);
  if (index > 0)
    return lastDescendant(parent ? parent->child(index - 1) : m_pTree->topLevelItem(index - 1));
  if (parent) return parent;
  return lastDescendant(m_pTree->topLevelItem(m_pTree->topLevelItemCount() - 1));
}

// Searches the item, its subtree, then each following sibling with its subtree; it never climbs to
// the parent's siblings and answers null when nothing qualifies.
QTreeWidgetItem* CTreePropSheet::FirstSelectableFrom(QTreeWidgetItem* item) const {
  for (; item; item = NextSibling(item)) {
    if (IsItemSelectable(item)) return item;
    if (item->childCount())
      if (QTreeWidgetItem* found = FirstSelectableFrom(item->child(0))) return found;
  }
  return nullptr;
}

// The item's own subtree when it has children, else its following siblings.
QTreeWidgetItem* CTreePropSheet::FirstSelectableBelow(QTreeWidgetItem* item) const {
  return FirstSelectableFrom(item->childCount() ? item->child(0) : NextSibling(item));
}

void CTreePropSheet::ActivateNextPage() { MoveToPage(true); }

void CTreePropSheet::ActivatePreviousPage() { MoveToPage(false); }

// Without a tree, adding count - 1 modulo count steps back one: active 0 of 3 gives (0 + 2) % 3 =
// 2.
void CTreePropSheet::MoveToPage(bool forward) {
  const int count = GetPageCount();
  if (!m_pTree) {
    if (count) SetActivePage((GetActiveIndex() + (forward ? 1 : count - 1)) % count);
    return;
  }
  QTreeWidgetItem* item = m_pTree->currentItem();
  if (!item) return;
  int items = 0;
  // The walk wraps around all items, so after this many steps it is back at the start. With
  // nothing else selectable, the current item stays the same and EnablePage sees the page still
  // active.
  for (QTreeWidgetItemIterator it(m_pTree); *it; ++it) ++items;
  for (int i = 0; i < items; ++i) {
    item = forward ? GetNextItem(item) : GetPrevItem(item);
    if (IsItemSelectable(item)) break;
  }
  // Setting the item runs OnCurrentItemChanged, which activates its page through SelChanging.
  m_pTree->setCurrentItem(item);
}

// On refusal the previous item is restored with the counter raised, so the restore is not checked
// again. A proposed replacement is then selected normally, running this handler for it.
void CTreePropSheet::OnCurrentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous) {
  if (m_nRefillingPageTreeContent > 0 || m_bDestroying || !current) return;
  QTreeWidgetItem* instead = nullptr;
  if (!SelChanging(current, &instead)) {
    // The change is cancelled: the selection stays where it was.
    ++m_nRefillingPageTreeContent;
    m_pTree->setCurrentItem(previous);
    --m_nRefillingPageTreeContent;
    m_pTree->setFocus();
    if (instead && instead != previous) m_pTree->setCurrentItem(instead);
    return;
  }
  m_pTree->setFocus();
  UpdateCaption();
}

// A branch that is selectable is refused in favour of the first selectable item below it. A branch
// that is not selectable, as with the defaults, is accepted after the active page is hidden, if
// LetActivePageGo agrees. A page item is redirected when not selectable and otherwise activated.
bool CTreePropSheet::SelChanging(QTreeWidgetItem* item, QTreeWidgetItem** instead) {
  if (!HasPage(item)) {
    if (IsItemSelectable(item)) {
      *instead = FirstSelectableBelow(item);
      return false;
    }
    if (IsActivePageShown()) {
      if (!LetActivePageGo()) return false;
      HideActivePage();
    }
    return true;
  }
  if (!IsItemSelectable(item)) {
    *instead = FirstSelectableBelow(item);
    return false;
  }
  ++m_nRefillingPageTreeContent;
  // SetActivePage triggers OnActivePageChanged; the raised counter stops it reselecting the item
  // the tree is already moving to.
  const bool activated = SetActivePage(PageIndexOf(item));
  --m_nRefillingPageTreeContent;
  return activated;
}

// The empty-branch message is set only while no page is shown. The caption icon comes from the
// tree item when tree images are on, else from the shown page, or none.
void CTreePropSheet::UpdateCaption() {
  if (!m_pTree || !m_pFrame) return;
  const bool pageShown = IsActivePageShown();
  QTreeWidgetItem* item = m_pTree->currentItem();
  if (!item) return;
  const QString text = item->text(0);
  if (!pageShown) m_pFrame->SetMessageText(FormatEmptyPageText(m_strEmptyPageText, text));
  if (!m_pFrame->IsCaptionShown()) return;
  if (m_bTreeImages)
    m_pFrame->SetCaption(text, item->icon(0));
  else
    m_pFrame->SetCaption(text, pageShown ? GetActivePage()->GetIcon() : QIcon());
}

// Only key presses in widgets of this sheet's window with Ctrl held are handled; handled keys
// return true and are consumed, all others reach the widget. Ctrl+Shift+Tab may arrive as
// Key_Backtab, so both mean previous.
bool CTreePropSheet::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || widget->window() != this) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (!(key->modifiers() & Qt::ControlModifier)) return false;
  const bool shift = key->modifiers() & Qt::ShiftModifier;
  switch (key->key()) {
    case Qt::Key_Tab: shift ? ActivatePreviousPage() : ActivateNextPage(); return true;
    case Qt::Key_Backtab:
    case Qt::Key_PageUp: ActivatePreviousPage(); return true;
    case Qt::Key_PageDown: ActivateNextPage(); return true;
    default: return false;
  }
}

}  // namespace TreePropSheet
