/*
 * Draws a caption bar across the top of the frame and a message text below it, and keeps the page
 * area widget laid over the message rectangle. Every geometry rule goes through the virtual
 * GetCaptionRect and GetMessageRect, so a subclass that moves the message rectangle also moves the
 * page area, the size hint and the painted message. Setters store state and repaint only the
 * rectangle they touch; the caption setters also place the page area again.
 */
#include "console/framework/PropPageFrame.h"

#include <QLinearGradient>
#include <QPainter>

namespace TreePropSheet {

namespace {
constexpr int kIconSize = 16;
}

CPropPageFrame::CPropPageFrame(QWidget* parent)
    : QWidget(parent), m_nMessageFormat(Qt::AlignCenter | Qt::TextSingleLine) {
  setObjectName(QStringLiteral("c65535"));
}

CPropPageFrame::~CPropPageFrame() = default;

void CPropPageFrame::ShowCaption(bool show) {
  m_bShowCaption = show;
  PlacePageArea();
  update();
}

void CPropPageFrame::SetCaptionHeight(int height) {
  m_nCaptionHeight = height;
  PlacePageArea();
  updateGeometry();
  update();
}

void CPropPageFrame::SetCaption(const QString& text, const QIcon& icon) {
  m_strCaption = text;
  m_icon = icon;
  update(GetCaptionRect());
}

void CPropPageFrame::SetMessageText(const QString& text) {
  m_strMessage = text;
  update(GetMessageRect());
}

void CPropPageFrame::SetMessageFormat(int flags) {
  m_nMessageFormat = flags;
  update(GetMessageRect());
}

QRect CPropPageFrame::GetCaptionRect() const {
  QRect rect = this->rect();
  // A hidden caption gives an empty rectangle even when a height was set.
  rect.setHeight(m_bShowCaption ? m_nCaptionHeight : 0);
  return rect;
}

QRect CPropPageFrame::GetMessageRect() const {
  QRect rect = this->rect();
  if (m_bShowCaption) rect.setTop(rect.top() + m_nCaptionHeight);
  return rect;
}

void CPropPageFrame::SetPageArea(QWidget* area) {
  m_pPageArea = area;
  // Reparented to the frame so that the setGeometry in PlacePageArea works in the frame's
  // coordinates.
  area->setParent(this);
  PlacePageArea();
  updateGeometry();
}

QSize CPropPageFrame::sizeHint() const {
  // Example: a caption shown at 20 px and an area hint of 300x200 give 300x220 here, and 300x221
  // in CPropPageFrameDefault, since GetMessageRect is virtual.
  const QSize area = m_pPageArea ? m_pPageArea->sizeHint() : QSize(0, 0);
  // The page area lies on the message rectangle, below the caption bar.
  return QSize(area.width(), area.height() + GetMessageRect().top());
}

void CPropPageFrame::resizeEvent(QResizeEvent* event) {
  PlacePageArea();
  QWidget::resizeEvent(event);
}

void CPropPageFrame::PlacePageArea() {
  if (m_pPageArea) m_pPageArea->setGeometry(GetMessageRect());
}

void CPropPageFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (m_bShowCaption) DrawCaption(painter, GetCaptionRect(), m_strCaption, m_icon);
  DrawMessage(painter, GetMessageRect(), m_strMessage, m_nMessageFormat);
}

void CPropPageFrame::DrawCaption(QPainter&, const QRect&, const QString&, const QIcon&) {}

void CPropPageFrame::DrawMessage(QPainter& painter, const QRect& rect, const QString& text,
                                 int format) {
  painter.setPen(palette().color(QPalette::WindowText));
  painter.setFont(font());
  painter.drawText(rect, format, text);
}

CPropPageFrameDefault::CPropPageFrameDefault(QWidget* parent) : CPropPageFrame(parent) {}

QRect CPropPageFrameDefault::GetMessageRect() const {
  QRect rect = this->rect();
  // The extra pixel lies between the bar and the page area, in neither rectangle.
  if (IsCaptionShown()) rect.setTop(rect.top() + GetCaptionHeight() + 1);
  return rect;
}

void CPropPageFrameDefault::DrawCaption(QPainter& painter, const QRect& rect, const QString& text,
                                        const QIcon& icon) {
  // An empty bar (zero height or width) draws nothing.
  if (rect.isEmpty()) return;
  QLinearGradient gradient(rect.topLeft(), rect.topRight());
  gradient.setColorAt(0, palette().color(QPalette::Active, QPalette::Highlight));
  gradient.setColorAt(1, palette().color(QPalette::Window));
  painter.fillRect(rect, gradient);

  QRect textRect = rect;
  if (!icon.isNull()) {
    const QPixmap pixmap = icon.pixmap(kIconSize, kIconSize);
    const int x = rect.left() + 3;
    // Centred vertically: for a bar 24 px high at top 0, center().y() is 11, so y = 11 - 8 = 3.
    const int y = rect.center().y() - kIconSize / 2;
    painter.drawPixmap(x, y, pixmap);
    textRect.setLeft(textRect.left() + kIconSize + 3);
  }
  // The text starts 2 px in, or after the icon: with the bar at left 0 and an icon, it begins at 0
  // + 16 + 3 + 2 = 21.
  textRect.setLeft(textRect.left() + 2);
  painter.setPen(palette().color(QPalette::Active, QPalette::HighlightedText));
  painter.setFont(font());
  // Elided to the width that is left, so a long caption ends in an ellipsis instead of running off
  // the bar.
  const QString shown = painter.fontMetrics().elidedText(text, Qt::ElideRight, textRect.width());
  painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
}

}  // namespace TreePropSheet
