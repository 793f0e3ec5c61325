#pragma once
#include <QStringList>
#include <QTableWidget>
#include <vector>

class CAccounts;
class QHeaderView;
class UiServices;

// The console's one grid: every table of the console (account members, RSS
// links, recipient headers, routing rules and templates, the condition
// dialogs) is a CCustGridWnd, told apart by the dialog number of its owner.
//
// Set-up, the same for every owner: SetOwnerPageId, AddColumn for each
// column, InsertGridRow and SetCell for each record, FinishFilling. Row i
// stands for record i of the edited list: the owner inserts and removes
// rows and records together. Owner columns are numbered from 0; the outer
// columns (row headers at the left, an empty column at the right) are not
// counted.
//
// When the input of a cell ends (an editor or drop-down list is left with a
// value, a check box is toggled), the grid reacts by owner, whether or not
// the value changed, and then emits cellEditEnd:
//   52, 765, 776, 777  the page that holds the grid is marked modified
//   771                the members page runs CheckMemberAddressEdit
//   any other          nothing
class CCustGridWnd : public QTableWidget {
  Q_OBJECT

 public:
  // The kinds of cell. The drop-down cells offer fixed lists of names
  // (CellItems); the button cells show a "..." button that reports its row.
  enum class Cell {
    String,
    Bool,                                     // a check box without text
    DemoComboCell,                            // RSS refresh interval
    DemoComboCellDistributionType,            // distribution types 0-4
    DemoComboCellConditionMatch,              // all / one condition
    DemoComboCellConditionType,               // condition types 0-7
    DemoComboCellOperatorType,                // operators 0-4
    DemoButtonCellRoutingConditionList,       // a routing template's conditions
    DemoButtonCellRoutingConditionValuesList  // a routing rule's conditions
  };

  explicit CCustGridWnd(QWidget* parent = nullptr);

  void SetOwnerPageId(int id) { m_nOwnerPageId = id; }
  int GetOwnerPageId() const { return m_nOwnerPageId; }

  // Appends an owner column whose header shows string `captionId`, `width`
  // pixels wide or as wide as its header text when that is wider.
  void AddColumn(unsigned captionId, int width);
  int GetColumnCount() const { return columnCount() - 1; }

  // Inserts an empty row before `row` (at the end when -1) and answers its
  // index.
  int InsertGridRow(int row = -1);
  // Appends `count` empty rows at once and answers the index of the first.
  int AppendGridRows(int count);
  void RemoveGridRow(int row) { removeRow(row); }
  // Removes the rows `rows` (ascending, each once) at once; the others keep
  // their cells and order.
  void RemoveGridRows(const std::vector<int>& rows);

  void SetCell(int row, int column, Cell kind, const QString& text = QString());
  void SetBoolCell(int row, int column, bool ticked);
  // No in-place editor; `locked` also disables the cell's buttons.
  void SetCellReadOnly(int row, int column, bool locked = false);

  Cell GetCellKind(int row, int column) const;
  QString GetCellText(int row, int column) const;
  void SetCellText(int row, int column, const QString& text);
  bool GetCellChecked(int row, int column) const;
  bool IsCellReadOnly(int row, int column) const;
  bool IsCellLocked(int row, int column) const;

  // After filling: scroll bars and redraw.
  void FinishFilling();

  // The items of a drop-down cell's list, in list order (empty for the
  // other kinds), in the current language.
  static QStringList CellItems(Cell kind);

  // Ends the input of a cell as the user does: the owner's reaction, then
  // cellEditEnd.
  void EndCellInput(int row, int column) { OnCellEditEnd(row, column); }
  // Ends the input of the cell whose editor is open, as Enter does, before
  // the grid's values are used. False when the owner's check refused the
  // value (RefuseCellInput).
  bool CommitEditor();
  // Called by an owner's end-of-input check that refused the value: it
  // has put the old value back and said why.
  void RefuseCellInput() { m_bInputRefused = true; }

 signals:
  void cellEditEnd(int row, int column);
  void buttonPressed(int row, int column);

 protected:
  virtual void OnCellEditEnd(int row, int column);
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

 private:
  QTableWidgetItem* Item(int row, int column) const;
  // The open in-place editor, null when no cell is being edited.
  QWidget* OpenEditor() const;
  // Gives row `row` its header and empty cells.
  void MakeRowCells(int row);
  void MarkPageModified();

  int m_nOwnerPageId = 0;
  bool m_bInputRefused = false;
};

// Makes section `section` of `header` `width` pixels wide, or as wide as its
// header text when that is wider: the widths are the Windows ones, and a
// column header is never cut short, in either language. Every column of a
// table or list takes its width so.
void ResizeSectionToFitHeader(QHeaderView& header, int section, int width);

// Turns a shown name back into its index: the index of the first of `names`
// (in ascending order of index) equal to `text` without regard to letter
// case; `oldIndex` when none is.
int GridTextToIndex(const QString& text, const QStringList& names, int oldIndex);

// The members grid's reaction to the end of input in row `row` (the
// account's member of that index): the same address in other letter case
// changes nothing; an empty cell gets the old address back (D43); an
// address another member already has puts the old address back into the
// cell and shows string 1; any other text becomes the member's address and
// name. True when the member changed. Marking the members dialog modified
// is the caller's.
bool CheckMemberAddressEdit(CCustGridWnd& grid, int row, CAccounts& account, UiServices& ui);
