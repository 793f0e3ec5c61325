/*
 * Drives the console's editable grids as a Qt table whose cells carry a kind and a lock level in
 * item data roles. SetCell and SetCellReadOnly write these roles. The delegate reads them to paint
 * check boxes, drop-down arrows and "..." buttons, to toggle boxes, open lists and report button
 * presses, and to pick each cell's editor. Each editor records its cell, so closeEditor can turn a
 * closed editor into OnCellEditEnd, which may mark the owning page modified and always emits
 * cellEditEnd. Free helpers size header sections, map texts to indexes and check a member address
 * typed into the first column.
 */
#include "console/framework/CustGridWnd.h"

#include <algorithm>

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include "common/StrUtil.h"
#include "config/Accounts.h"
#include "console/framework/ExtResizablePropertyPage.h"
#include "console/framework/UiServices.h"
#include "console/framework/UiText.h"

namespace {

using Cell = CCustGridWnd::Cell;

constexpr int kKindRole = Qt::UserRole + 1;
// Level 1 only stops editors from opening; level 2 also greys boxes, buttons and arrows and stops
// toggles and clicks.
constexpr int kLockRole = Qt::UserRole + 2;  // 0 editable, 1 read-only, 2 locked
// Set on each editor so closing it knows its cell, and so OpenEditor can tell editors from the
// viewport's other children.
constexpr char kRowProperty[] = "gridRow";
constexpr char kColumnProperty[] = "gridColumn";
// Pixel sizes: the outer column and the row header are 14 wide, rows are 20 high, and a cell's
// button is 18 wide.
constexpr int kOuterWidth = 14;
constexpr int kRowHeight = 20;
constexpr int kButtonWidth = 18;

// Relies on the enum order: every kind from DemoComboCell through DemoComboCellOperatorType counts
// as a drop-down list.
bool IsCombo(Cell kind) {
  return kind >= Cell::DemoComboCell && kind <= Cell::DemoComboCellOperatorType;
}
bool IsButton(Cell kind) {
  return kind == Cell::DemoButtonCellRoutingConditionList ||
         kind == Cell::DemoButtonCellRoutingConditionValuesList;
}

// A role that was never set reads as 0 through toInt, so such a cell's lock level is 0 (editable).
Cell KindOf(const QModelIndex& index) { return static_cast<Cell>(index.data(kKindRole).toInt()); }
int LockOf(const QModelIndex& index) { return index.data(kLockRole).toInt(); }

// The button or drop-down arrow at the right of a cell.
QRect ButtonRect(const QRect& cell) {
  // A cell spanning x 100 to 199 gets a button spanning 182 to 199, as high as the cell.
  return QRect(cell.right() - kButtonWidth + 1, cell.top(), kButtonWidth, cell.height());
}

QRect CheckRect(const QStyleOptionViewItem& option, const QWidget* widget) {
  QStyle* style = widget ? widget->style() : QApplication::style();
  const int w = style->pixelMetric(QStyle::PM_IndicatorWidth, &option, widget);
  const int h = style->pixelMetric(QStyle::PM_IndicatorHeight, &option, widget);
  // The box is centred in the cell and sized by the style's indicator metrics, so painting and the
  // hit tests in editorEvent use the same rectangle.
  return QStyle::alignedRect(option.direction, Qt::AlignCenter, QSize(w, h), option.rect);
}

// Paints and works the console's cells: check boxes centred without text,
// drop-down lists, and "..." buttons that report their row.
class GridDelegate : public QStyledItemDelegate {
 public:
  explicit GridDelegate(CCustGridWnd* grid) : QStyledItemDelegate(grid), m_grid(grid) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const Cell kind = KindOf(index);
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // Box cells: the background is drawn with no text and no built-in indicator, then the style's
    // check mark is drawn in the centred rectangle.
    if (kind == Cell::Bool) {
      opt.text.clear();
      opt.features &= ~QStyleOptionViewItem::HasCheckIndicator;
      style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
      QStyleOptionViewItem check = option;
      check.rect = CheckRect(option, widget);
      // The box itself never shows focus, and a locked cell's box is drawn disabled.
      check.state = check.state & ~QStyle::State_HasFocus;
      check.state |= index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On
                                                                           : QStyle::State_Off;
      if (LockOf(index) == 2) check.state &= ~QStyle::State_Enabled;
      style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &check, painter, widget);
      return;
    }
    if (!IsCombo(kind) && !IsButton(kind)) {
      style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
      return;
    }
    // List and button cells: the text stops one pixel left of the button, so with the example
    // above it ends at 181.
    const QRect button = ButtonRect(option.rect);
    opt.rect.setRight(button.left() - 1);
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    const bool enabled = LockOf(index) != 2;
    if (IsButton(kind)) {
      QStyleOptionButton push;
      push.rect = button;
      push.text = QStringLiteral("...");
      push.state = enabled ? QStyle::State_Enabled | QStyle::State_Raised : QStyle::State_Raised;
      style->drawControl(QStyle::CE_PushButton, &push, painter, widget);
    } else {
      QStyleOption arrow;
      // The arrow is inset 4 px left and right and 6 px top and bottom within the button area.
      arrow.rect = button.adjusted(4, 6, -4, -6);
      arrow.palette = option.palette;
      arrow.state = enabled ? QStyle::State_Enabled : QStyle::State_None;
      style->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, painter, widget);
    }
  }

  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
    const Cell kind = KindOf(index);
    // Only level 2 blocks here, so a read-only (level 1) box still toggles and a read-only button
    // still reports its press.
    const bool locked = LockOf(index) == 2;
    if (kind == Cell::Bool) {
      if (locked) return false;
      bool toggle = false;
      if (event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        toggle = mouse->button() == Qt::LeftButton &&
                 CheckRect(option, option.widget).contains(mouse->position().toPoint());
      } else if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        toggle = key == Qt::Key_Space || key == Qt::Key_Select;
      } else if (event->type() == QEvent::MouseButtonPress ||
                 event->type() == QEvent::MouseButtonDblClick) {
        return CheckRect(option, option.widget)
            .contains(static_cast<QMouseEvent*>(event)->position().toPoint());
      }
      if (!toggle) return false;
      const bool ticked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
      // Flips the box and then ends the input through EndCellInput, just as a closed editor would.
      model->setData(index, ticked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
      m_grid->EndCellInput(index.row(), index.column());
      return true;
    }
    if ((IsButton(kind) || IsCombo(kind)) && event->type() == QEvent::MouseButtonRelease &&
        !locked) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      // Only a left release on the button area acts; a release over the text part falls through to
      // the default handling.
      if (mouse->button() == Qt::LeftButton &&
          ButtonRect(option.rect).contains(mouse->position().toPoint())) {
        if (IsButton(kind)) {
          emit m_grid->buttonPressed(index.row(), index.column());
        } else if (LockOf(index) == 0) {
          m_grid->setCurrentIndex(index);
          // edit creates the combo through createEditor, and showPopup then opens the list, so one
          // click shows the choices.
          m_grid->edit(index);
          if (auto* combo = qobject_cast<QComboBox*>(m_grid->indexWidget(index)))
            combo->showPopup();
        }
        return true;
      }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
  }

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    const Cell kind = KindOf(index);
    // Read-only and locked cells get no editor, and neither do boxes, which toggle in editorEvent.
    if (LockOf(index) != 0 || kind == Cell::Bool) return nullptr;
    QWidget* editor = IsCombo(kind) ? new QComboBox(parent)
                                    : QStyledItemDelegate::createEditor(parent, option, index);
    // The cell whose input ends when the editor closes.
    editor->setProperty(kRowProperty, index.row());
    editor->setProperty(kColumnProperty, index.column());
    auto* combo = qobject_cast<QComboBox*>(editor);
    if (!combo) return editor;
    combo->addItems(CCustGridWnd::CellItems(kind));
    // Leaving the list with a value ends the input.
    connect(combo, &QComboBox::activated, this, [this, combo] {
      emit const_cast<GridDelegate*>(this)->commitData(combo);
      emit const_cast<GridDelegate*>(this)->closeEditor(combo, SubmitModelCache);
    });
    return combo;
  }

  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
      // The first item beginning with the cell's text, as a list box's
      // prefix search finds it.
      const QString text = index.data(Qt::DisplayRole).toString();
      // A cell reading "Con" selects the first item that starts with "Con". An empty text, or one
      // that no item starts with, leaves nothing selected (-1).
      combo->setCurrentIndex(text.isEmpty() ? -1 : combo->findText(text, Qt::MatchStartsWith));
      return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
  }

  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override {
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
      // With nothing selected the cell keeps its old text.
      if (combo->currentIndex() >= 0) model->setData(index, combo->currentText(), Qt::DisplayRole);
      return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
  }

 private:
  CCustGridWnd* m_grid;
};

}  // namespace

// Starts with only the outer column, 14 px wide like the row header; AddColumn adds the real
// columns. All sections have fixed sizes, rows are 20 px high, one cell is selected at a time, and
// typing into a cell starts an edit.
CCustGridWnd::CCustGridWnd(QWidget* parent) : QTableWidget(parent) {
  setItemDelegate(new GridDelegate(this));
  setColumnCount(1);  // the outer column at the right
  setHorizontalHeaderItem(0, new QTableWidgetItem);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setMinimumSectionSize(kOuterWidth);
  horizontalHeader()->resizeSection(0, kOuterWidth);
  horizontalHeader()->setHighlightSections(false);
  verticalHeader()->setFixedWidth(kOuterWidth);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setMinimumSectionSize(kRowHeight);
  verticalHeader()->setDefaultSectionSize(kRowHeight);
  verticalHeader()->setHighlightSections(false);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                  QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
  setWordWrap(false);
}

void CCustGridWnd::AddColumn(unsigned captionId, int width) {
  // New columns go in at GetColumnCount(), the first index that Item treats as having no usable
  // cell.
  const int column = GetColumnCount();
  insertColumn(column);
  setHorizontalHeaderItem(column, new QTableWidgetItem(ResText(captionId)));
  ResizeSectionToFitHeader(*horizontalHeader(), column, width);
}

void CCustGridWnd::MakeRowCells(int row) {
  setVerticalHeaderItem(row, new QTableWidgetItem);
  for (int column = 0; column < columnCount(); ++column) {
    auto* item = new QTableWidgetItem;
    // The cell at index GetColumnCount() gets no flags, so it can be neither selected nor edited.
    if (column == GetColumnCount()) item->setFlags(Qt::NoItemFlags);
    setItem(row, column, item);
  }
}

int CCustGridWnd::InsertGridRow(int row) {
  // An out-of-range row, for example -1, appends at the end.
  if (row < 0 || row > rowCount()) row = rowCount();
  insertRow(row);
  MakeRowCells(row);
  return row;
}

int CCustGridWnd::AppendGridRows(int count) {
  const int first = rowCount();
  // Returns the index of the first new row; a count of 0 or less adds nothing and returns the
  // current row count.
  if (count <= 0) return first;
  setRowCount(first + count);
  for (int row = first; row < first + count; ++row) MakeRowCells(row);
  return first;
}

void CCustGridWnd::RemoveGridRows(const std::vector<int>& rows) {
  if (rows.empty()) return;
  // rows must be ascending and free of duplicates. A contiguous run such as {3,4,5} gives 5-3+1 =
  // 3, which equals its size, so a single removeRows call removes it.
  if (rows.back() - rows.front() + 1 == static_cast<int>(rows.size())) {
    model()->removeRows(rows.front(), static_cast<int>(rows.size()));
    return;
  }
  // Scattered rows: one removal each would shift every row below it every
  // time; the kept rows are taken out and put back instead.
  struct Kept {
    QTableWidgetItem* header;
    std::vector<QTableWidgetItem*> cells;
  };
  std::vector<Kept> kept;
  size_t next = 0;
  // Walks every row in step with the sorted list: removing {1,4} from 6 rows keeps rows 0, 2, 3
  // and 5.
  for (int row = 0; row < rowCount(); ++row) {
    if (next < rows.size() && rows[next] == row) {
      ++next;
      continue;
    }
    // Taken items are owned here until they are set again, so setRowCount(0) deletes only the
    // items of the removed rows.
    Kept k{takeVerticalHeaderItem(row), {}};
    for (int column = 0; column < columnCount(); ++column) k.cells.push_back(takeItem(row, column));
    kept.push_back(std::move(k));
  }
  setRowCount(0);
  setRowCount(static_cast<int>(kept.size()));
  for (int row = 0; row < static_cast<int>(kept.size()); ++row) {
    setVerticalHeaderItem(row, kept[row].header);
    for (int column = 0; column < columnCount(); ++column)
      setItem(row, column, kept[row].cells[column]);
  }
}

QTableWidgetItem* CCustGridWnd::Item(int row, int column) const {
  // Columns from GetColumnCount() on yield no cell here, so the setters and getters below leave
  // the outer column alone.
  return column < GetColumnCount() ? item(row, column) : nullptr;
}

void CCustGridWnd::SetCell(int row, int column, Cell kind, const QString& text) {
  QTableWidgetItem* cell = Item(row, column);
  if (!cell) return;
  cell->setData(kKindRole, static_cast<int>(kind));
  // Setting a kind always clears any lock; a box cell also loses its text and starts unticked.
  cell->setData(kLockRole, 0);
  if (kind == Cell::Bool) {
    cell->setText(QString());
    cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    cell->setData(Qt::CheckStateRole, Qt::Unchecked);
  } else {
    cell->setText(text);
    cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
  }
}

void CCustGridWnd::SetBoolCell(int row, int column, bool ticked) {
  SetCell(row, column, Cell::Bool);
  if (QTableWidgetItem* cell = Item(row, column))
    cell->setData(Qt::CheckStateRole, ticked ? Qt::Checked : Qt::Unchecked);
}

void CCustGridWnd::SetCellReadOnly(int row, int column, bool locked) {
  QTableWidgetItem* cell = Item(row, column);
  if (!cell) return;
  // The level is set to 1 or 2 and never back to 0; only SetCell makes a cell editable again.
  // Clearing ItemIsEditable stops the view's edit triggers from opening an editor.
  cell->setData(kLockRole, locked ? 2 : 1);
  cell->setFlags(cell->flags() & ~Qt::ItemIsEditable);
}

CCustGridWnd::Cell CCustGridWnd::GetCellKind(int row, int column) const {
  QTableWidgetItem* cell = Item(row, column);
  // A missing cell reads as a String cell.
  return cell ? static_cast<Cell>(cell->data(kKindRole).toInt()) : Cell::String;
}

QString CCustGridWnd::GetCellText(int row, int column) const {
  QTableWidgetItem* cell = Item(row, column);
  return cell ? cell->text() : QString();
}

void CCustGridWnd::SetCellText(int row, int column, const QString& text) {
  if (QTableWidgetItem* cell = Item(row, column)) cell->setText(text);
}

bool CCustGridWnd::GetCellChecked(int row, int column) const {
  QTableWidgetItem* cell = Item(row, column);
  return cell && cell->checkState() == Qt::Checked;
}

bool CCustGridWnd::IsCellReadOnly(int row, int column) const {
  QTableWidgetItem* cell = Item(row, column);
  // True for both levels 1 and 2, while IsCellLocked is true only for level 2.
  return cell && cell->data(kLockRole).toInt() != 0;
}

bool CCustGridWnd::IsCellLocked(int row, int column) const {
  QTableWidgetItem* cell = Item(row, column);
  return cell && cell->data(kLockRole).toInt() == 2;
}

void CCustGridWnd::FinishFilling() {
  // Meant to run once after bulk filling, to recompute header and scroll-bar geometry and repaint
  // the viewport.
  updateGeometries();
  viewport()->update();
}

QStringList CCustGridWnd::CellItems(Cell kind) {
  struct Items {
    Cell kind;
    unsigned first, count;
  };
  // Each kind maps to a run of string numbers; for example, DemoComboCellConditionType lists texts
  // 16 to 23. A kind not in the table gets an empty list.
  static const Items kItems[] = {
      {Cell::DemoComboCell, 122, 3},
      {Cell::DemoComboCellDistributionType, 5, 5},
      {Cell::DemoComboCellConditionMatch, 10, 2},
      {Cell::DemoComboCellConditionType, 16, 8},
      {Cell::DemoComboCellOperatorType, 24, 4},
  };
  QStringList items;
  for (const Items& row : kItems)
    if (row.kind == kind)
      for (unsigned id = row.first; id < row.first + row.count; ++id) items << ResText(id);
  // Operators get texts 24 to 27 plus an untranslated "Regex", five items in all.
  if (kind == Cell::DemoComboCellOperatorType) items << QStringLiteral("Regex");
  return items;
}

QWidget* CCustGridWnd::OpenEditor() const {
  // A closed editor is hidden at once and deleted later.
  for (QWidget* child : viewport()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (child->property(kRowProperty).isValid() && !child->isHidden()) return child;
  return nullptr;
}

bool CCustGridWnd::CommitEditor() {
  QWidget* editor = OpenEditor();
  // With no open editor there is nothing that could be refused.
  if (!editor) return true;
  // Cleared first, so that only a refusal recorded in m_bInputRefused while this commit ends the
  // input (through closeEditor, OnCellEditEnd and the cellEditEnd handlers) makes the result
  // false.
  m_bInputRefused = false;
  commitData(editor);
  closeEditor(editor, QAbstractItemDelegate::NoHint);
  return !m_bInputRefused;
}

void CCustGridWnd::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  // An editor whose input ended already (committed before its page was
  // left, say) ends nothing again when its queued Enter arrives.
  if (!editor || editor->isHidden()) return;
  // The cell is read before the base call closes the editor.
  const QVariant row = editor->property(kRowProperty);
  const QVariant column = editor->property(kColumnProperty);
  QTableWidget::closeEditor(editor, hint);
  // Escape leaves without a value: no end of input.
  if (hint != QAbstractItemDelegate::RevertModelCache && row.isValid())
    OnCellEditEnd(row.toInt(), column.toInt());
}

void CCustGridWnd::OnCellEditEnd(int row, int column) {
  // The cases are owner page ids. The listed pages are marked modified before cellEditEnd is
  // emitted; every other owner only gets the signal.
  switch (m_nOwnerPageId) {
    case 52:   // RSS links page: also told through cellEditEnd
    case 765:  // recipient headers
    case 776:  // routing rules
    case 777:  // routing templates
      MarkPageModified();
      break;
    default:  // 771: the members page's check; the condition dialogs: nothing
      break;
  }
  emit cellEditEnd(row, column);
}

void CCustGridWnd::MarkPageModified() {
  // Marks the nearest property page above the grid; if there is none, nothing happens.
  for (QWidget* up = parentWidget(); up; up = up->parentWidget())
    if (auto* page = qobject_cast<CExtResizablePropertyPage*>(up)) {
      page->SetModified(true);
      return;
    }
}

void ResizeSectionToFitHeader(QHeaderView& header, int section, int width) {
  // A section is never narrower than its header text needs: a width of 40 with a size hint of 65
  // gives 65.
  header.resizeSection(section, std::max(width, header.sectionSizeHint(section)));
}

int GridTextToIndex(const QString& text, const QStringList& names, int oldIndex) {
  // Matches the whole text, ignoring case. With no match the old index stands, so a text that is
  // not in the list leaves the choice unchanged.
  for (int i = 0; i < names.size(); ++i)
    if (names[i].compare(text, Qt::CaseInsensitive) == 0) return i;
  return oldIndex;
}

// Returns true only when the row's member takes a new address, and then both its name and its
// address become the typed text. An out-of-range row, a missing member, or a text equal to the
// current address (ignoring case) changes nothing.
bool CheckMemberAddressEdit(CCustGridWnd& grid, int row, CAccounts& account, UiServices& ui) {
  if (row < 0 || static_cast<size_t>(row) >= account.m_Members.size()) return false;
  DomainMember* member = account.m_Members[static_cast<size_t>(row)].get();
  if (!member) return false;
  const std::string text = grid.GetCellText(row, 0).toStdString();
  if (EqualsNoCase(text, member->m_EMAIL)) return false;
  // D43: a cleared cell keeps its address, as the save keeps an empty row.
  if (text.empty()) {
    grid.SetCellText(row, 0, QString::fromStdString(member->m_EMAIL));
    return false;
  }
  // If another member already has the address, the cell is restored, the input is refused through
  // the grid, and string 1 is shown.
  if (account.HasMember(text)) {
    grid.SetCellText(row, 0, QString::fromStdString(member->m_EMAIL));
    grid.RefuseCellInput();
    ui.MessageBox(&grid, ResText(1));
    return false;
  }
  member->m_NAME = text;
  member->m_EMAIL = text;
  return true;
}
