#pragma once
#include <memory>

#include "console/framework/ExtResizablePropertyPage.h"

namespace Ui {
class CSetupdlgCommon;
}

// "Email Configuration": a root page of the tree with its text and
// nothing else (dialog 628, caption string 273).
class CSetupdlgCommon : public CExtResizablePropertyPage {
  Q_OBJECT

 public:
  CSetupdlgCommon();
  ~CSetupdlgCommon() override;

 private:
  std::unique_ptr<Ui::CSetupdlgCommon> m_ui;
};
