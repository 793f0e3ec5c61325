/*
 * A combo box whose width is set by a fixed character count, and which draws its current entry cut
 * to the room of its text field. ShownText measures that field with the style, and paintEvent
 * draws the box and then the label with that cut text.
 */
#include "console/framework/ElidedComboBox.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>

CElidedComboBox::CElidedComboBox(QWidget* parent) : QComboBox(parent) {
  // The size hint then comes from the minimum contents length, not from the longest entry.
  setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  setMinimumContentsLength(20);
}

QString CElidedComboBox::ShownText() const {
  QStyleOptionComboBox option;
  initStyleOption(&option);
  const QRect field =
      style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
  // The style draws the text one pixel inside the field on either side.
  return fontMetrics().elidedText(option.currentText, Qt::ElideRight, field.width() - 2);
}

void CElidedComboBox::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionComboBox option;
  initStyleOption(&option);
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  // The frame and arrow are drawn first; only the label gets the cut text.
  option.currentText = ShownText();
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
