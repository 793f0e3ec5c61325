#pragma once
#include <memory>

#include "console/framework/ExtResizablePropertyPage.h"

namespace Ui {
class CSetupdlgAdvSettings;
}

// "Advanced settings": a root page of the tree with its text and
// nothing else (dialog 590, caption string 256).
class CSetupdlgAdvSettings : public CExtResizablePropertyPage {
  Q_OBJECT

 public:
  CSetupdlgAdvSettings();
  ~CSetupdlgAdvSettings() override;

 private:
  std::unique_ptr<Ui::CSetupdlgAdvSettings> m_ui;
};
