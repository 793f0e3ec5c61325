#pragma once
#include <QString>
#include <functional>
#include <map>

#include "console/framework/ExtResizablePropertySheet.h"

class CTreeCtrlNew;
class QTreeWidgetItem;

namespace TreePropSheet {

class CPropPageFrame;

// Splits the first component off a page caption path: answers
// it and leaves the rest in `path`. Components are separated by "::"; a
// separator after an odd number of backslashes is escaped and belongs to the
// component, where "\::" becomes "::" and then "\\" becomes "\". A path
// without separator is one component, as it is.
QString SplitPageTreePath(QString& path);

// The console's main window: a property sheet whose pages are
// chosen from a tree of their captions on the left, with a page frame
// (caption bar and message) around the current page on the right.
//
// Each page's caption is a path: "Advanced settings::Timeouts" puts the page
// "Timeouts" under the branch "Advanced settings". A branch may itself be a
// page (its caption is the branch path alone) or have no page: selecting it
// hides the current page and shows the empty-branch text in the frame.
// Tree items stand for their page by its index, never by their text, which
// a page may share with an account or another page.
//
// Keys: Ctrl+Tab and Ctrl+Page Down show the next page, Ctrl+Shift+Tab and
// Ctrl+Page Up the previous one, wrapping around; every other key, Ctrl
// combinations included, reaches the page, so copy, paste and undo work
// in its fields.
class CTreePropSheet : public CExtResizablePropertySheet {
  Q_OBJECT

 public:
  static constexpr int kPageTreeId = 32494;
  static constexpr int kItemHeight = 27;

  explicit CTreePropSheet(UiServices& ui, QWidget* parent = nullptr);
  ~CTreePropSheet() override;

  // Setters for before Create; the first two answer false and change
  // nothing once the window exists. The tree width (of tree and separator)
  // is a least width: the tree grows to its widest caption.
  bool SetTreeViewMode(bool treeViewMode = true, bool pageCaption = false, bool treeImages = false);
  bool SetTreeWidth(int width);
  void SetEmptyPageText(const QString& text) { m_strEmptyPageText = text; }
  const QString& GetEmptyPageText() const { return m_strEmptyPageText; }
  // The empty-branch text with the branch caption in place of its "%s".
  virtual QString FormatEmptyPageText(const QString& text, const QString& caption) const;
  // Run while the sheet initialises, before it is shown: the first-run SMTP
  // wizard when there is no configuration.
  void SetFirstRunWizard(std::function<void(QWidget* parent)> run) {
    m_runFirstRunWizard = std::move(run);
  }

  // The page's icon from its icon number (PageIcons.h);
  // false when there is none.
  static bool SetPageIcon(CExtResizablePropertyPage* page, int iconNumber);
  static bool DestroyPageIcon(CExtResizablePropertyPage* page);

  // Answers the page's previous state. Disabling the current page first
  // moves on as Ctrl+Tab does; when it is still current nothing changes.
  bool EnablePage(CExtResizablePropertyPage* page, bool enable = true);
  bool IsPageEnabled(const CExtResizablePropertyPage* page) const;

  // Sets the frame's caption and message from the selected tree item.
  void UpdateCaption();
  // The next (previous) selectable page in tree order, wrapping around.
  void ActivateNextPage();
  void ActivatePreviousPage();

  CTreeCtrlNew* GetPageTreeControl() const { return m_pTree; }
  CPropPageFrame* GetFrameControl() const { return m_pFrame; }
  // The tree item of a page; null when there is none.
  QTreeWidgetItem* GetPageTreeItem(int pageIndex) const;

 protected:
  void CreateControls() override;
  void OnInitDialog() override;
  void OnActivePageChanged() override;
  void OnPageAdded() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

  virtual CTreeCtrlNew* NewPageTree();
  virtual CPropPageFrame* NewPageFrame();

 private:
  void RefillPageTree();
  void FitTreeWidth();
  QTreeWidgetItem* CreatePageTreeItem(const QString& path, QTreeWidgetItem* parent);
  void SelectActivePageItem();
  int PageIndexOf(const QTreeWidgetItem* item) const;
  bool HasPage(const QTreeWidgetItem* item) const { return PageIndexOf(item) != -1; }
  bool IsItemSelectable(const QTreeWidgetItem* item) const;
  QTreeWidgetItem* NextSibling(const QTreeWidgetItem* item) const;
  QTreeWidgetItem* GetNextItem(QTreeWidgetItem* item) const;
  QTreeWidgetItem* GetPrevItem(QTreeWidgetItem* item) const;
  QTreeWidgetItem* FirstSelectableFrom(QTreeWidgetItem* item) const;
  QTreeWidgetItem* FirstSelectableBelow(QTreeWidgetItem* item) const;
  void MoveToPage(bool forward);
  void OnCurrentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
  // The selection rules; false cancels the change, `instead` may name the
  // item to select in its place.
  bool SelChanging(QTreeWidgetItem* item, QTreeWidgetItem** instead);
  void UpdateTreeItemColours();

  bool m_bTreeViewMode = false;
  bool m_bPageCaption = false;
  bool m_bTreeImages = false;
  CTreeCtrlNew* m_pTree = nullptr;
  CPropPageFrame* m_pFrame = nullptr;
  bool m_bDestroying = false;
  QString m_strEmptyPageText;
  int m_nRefillingPageTreeContent = 0;
  int m_nPageTreeWidth = 150;
  int m_nSeparatorWidth = 5;
  bool m_bAllowEmptyPageSelection = false;
  bool m_bAutoExpandTree = true;
  std::map<const CExtResizablePropertyPage*, bool> m_pageStates;
  bool m_bSkipDisabledPages = true;
  std::function<void(QWidget*)> m_runFirstRunWizard;
};

}  // namespace TreePropSheet
