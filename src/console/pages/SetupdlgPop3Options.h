#pragma once
#include <memory>

#include "console/framework/ExtResizablePropertyPage.h"

namespace Ui {
class CSetupdlgPop3Options;
}

// "Admin Tools": a root page of the tree with its text and
// nothing else (dialog 598, caption string 282).
class CSetupdlgPop3Options : public CExtResizablePropertyPage {
  Q_OBJECT

 public:
  CSetupdlgPop3Options();
  ~CSetupdlgPop3Options() override;

 private:
  std::unique_ptr<Ui::CSetupdlgPop3Options> m_ui;
};
