#pragma once
#include <QIcon>
#include <QString>
#include <QWidget>

namespace TreePropSheet {

// The page frame of the tree property sheet: a caption bar
// across its top with the current page's caption and icon, and under it the
// page area, where a message text shows when no page covers it (a branch
// without page is selected). CPropPageFrame holds the state and the layout
// rules and draws the message; CPropPageFrameDefault draws the caption bar
// as a gradient from the active-caption colour into the background.
class CPropPageFrame : public QWidget {
  Q_OBJECT

 public:
  explicit CPropPageFrame(QWidget* parent = nullptr);
  ~CPropPageFrame() override;

  void ShowCaption(bool show);
  bool IsCaptionShown() const { return m_bShowCaption; }
  void SetCaptionHeight(int height);
  int GetCaptionHeight() const { return m_nCaptionHeight; }
  void SetCaption(const QString& text, const QIcon& icon = QIcon());
  const QString& GetCaptionText() const { return m_strCaption; }
  const QIcon& GetCaptionIcon() const { return m_icon; }
  void SetMessageText(const QString& text);
  const QString& GetMessageText() const { return m_strMessage; }
  // Qt::Alignment and Qt::TextFlag values; centred single line by default.
  void SetMessageFormat(int flags);
  int GetMessageFormat() const { return m_nMessageFormat; }

  // The caption bar: the top caption-height pixels, empty when not shown.
  virtual QRect GetCaptionRect() const;
  // Below the caption bar: where the message shows and the pages lie.
  virtual QRect GetMessageRect() const;

  // The widget that holds the pages; the frame keeps it on the message
  // rectangle.
  void SetPageArea(QWidget* area);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // The base draws no caption.
  virtual void DrawCaption(QPainter& painter, const QRect& rect, const QString& text,
                           const QIcon& icon);
  virtual void DrawMessage(QPainter& painter, const QRect& rect, const QString& text, int format);

 private:
  void PlacePageArea();

  bool m_bShowCaption = false;
  int m_nCaptionHeight = 0;
  QString m_strCaption;
  QIcon m_icon;
  QString m_strMessage;
  int m_nMessageFormat;
  QWidget* m_pPageArea = nullptr;
};

class CPropPageFrameDefault : public CPropPageFrame {
  Q_OBJECT

 public:
  explicit CPropPageFrameDefault(QWidget* parent = nullptr);

  // One pixel below the caption bar.
  QRect GetMessageRect() const override;

 protected:
  void DrawCaption(QPainter& painter, const QRect& rect, const QString& text,
                   const QIcon& icon) override;
};

}  // namespace TreePropSheet
