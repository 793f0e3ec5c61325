#pragma once
#include <QColor>
#include <QTreeWidget>

// The page tree of the tree property sheet: one column without
// header, lines at the root, always showing its selection. Its column is as
// wide as its widest item and scrolls sideways, as a Windows tree does, so
// no caption is cut short. The right mouse button neither selects nor opens
// a menu.
class CTreeCtrlNew : public QTreeWidget {
  Q_OBJECT

 public:
  explicit CTreeCtrlNew(QWidget* parent = nullptr);

  // Height of every item in pixels.
  void SetItemHeight(int height);
  int GetItemHeight() const { return m_nItemHeight; }
  void SetBkColor(const QColor& colour);
  // The width the widest item needs, indentation and icon included.
  int GetItemsWidth() const { return sizeHintForColumn(0); }
  QColor GetBkColor() const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  int m_nItemHeight = 0;
};
