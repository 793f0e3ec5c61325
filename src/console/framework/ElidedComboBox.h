#pragma once
#include <QComboBox>

// A drop-down list whose width does not follow its entries: it is as wide
// as its layout gives it (at least `minimumContentsLength` characters), and
// an entry longer than that is shown elided. A long server name then cannot
// push the controls beside the list aside.
class CElidedComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit CElidedComboBox(QWidget* parent = nullptr);

  // The current entry as it is drawn: cut to the room of the text field,
  // with "…" when it is cut.
  QString ShownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};
