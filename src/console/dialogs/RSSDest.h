#pragma once
#include <QString>
#include <memory>

#include "console/framework/ExtResizableDialog.h"

namespace Ui {
class CRSSDest;
}

// Dialog 293 "RSS Destination": asks for the address of a new destination.
// On OK m_strAddress holds the text entered, unchanged.
class CRSSDest : public CExtResizableDialog {
  Q_OBJECT

 public:
  explicit CRSSDest(QWidget* parent = nullptr);
  ~CRSSDest() override;

  QString m_strAddress;

  void accept() override;

 private:
  std::unique_ptr<Ui::CRSSDest> m_ui;
};
