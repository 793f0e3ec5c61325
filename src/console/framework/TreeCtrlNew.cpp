/*
 * Sets up a QTreeWidget as a single-column page tree. A delegate can force its rows to one height,
 * and the right mouse button is ignored.
 */
#include "console/framework/TreeCtrlNew.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QStyledItemDelegate>

namespace {

// Reports the tree's item height when it is positive, and otherwise the style's own size for the
// item.
class ItemHeightDelegate : public QStyledItemDelegate {
 public:
  explicit ItemHeightDelegate(CTreeCtrlNew* tree) : QStyledItemDelegate(tree), m_tree(tree) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (m_tree->GetItemHeight() > 0) size.setHeight(m_tree->GetItemHeight());
    return size;
  }

 private:
  const CTreeCtrlNew* m_tree;
};

}  // namespace

CTreeCtrlNew::CTreeCtrlNew(QWidget* parent) : QTreeWidget(parent) {
  setColumnCount(1);
  setHeaderHidden(true);
  header()->setStretchLastSection(false);
  // The column is sized to its contents and does not stretch, so it can grow past the viewport and
  // the tree scrolls sideways.
  header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  setRootIsDecorated(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setContextMenuPolicy(Qt::NoContextMenu);
  setFocusPolicy(Qt::StrongFocus);
  // With uniform heights the view measures one row and uses that height for all of them, so a
  // height the delegate answers holds for every row.
  setUniformRowHeights(true);
  setItemDelegate(new ItemHeightDelegate(this));
}

void CTreeCtrlNew::SetItemHeight(int height) {
  m_nItemHeight = height;
  // Uniform row heights are measured once; measure again.
  setUniformRowHeights(false);
  setUniformRowHeights(true);
  doItemsLayout();
}

void CTreeCtrlNew::SetBkColor(const QColor& colour) {
  QPalette palette = this->palette();
  palette.setColor(QPalette::Base, colour);
  setPalette(palette);
}

QColor CTreeCtrlNew::GetBkColor() const { return palette().color(QPalette::Base); }

void CTreeCtrlNew::mousePressEvent(QMouseEvent* event) {
  // Accepted and dropped, so the right button neither selects nor changes the current item;
  // release and double click are handled the same way.
  if (event->button() == Qt::RightButton) return event->accept();
  QTreeWidget::mousePressEvent(event);
}

void CTreeCtrlNew::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) return event->accept();
  QTreeWidget::mouseReleaseEvent(event);
}

void CTreeCtrlNew::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) return event->accept();
  QTreeWidget::mouseDoubleClickEvent(event);
}
