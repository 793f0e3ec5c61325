#pragma once
#include <memory>

#include "console/framework/ExtResizableDialog.h"

class CMasterConfig;
namespace Ui {
class CDlgRoutingConditions;
}

// Dialog 775: the conditions of one routing template, edited in the
// configuration's buffer m_EditTemplateConditions (row i is entry i). The
// opener fills the buffer and copies it back after OK.
class CDlgRoutingConditions : public CExtResizableDialog {
  Q_OBJECT

 public:
  explicit CDlgRoutingConditions(CMasterConfig& config, QWidget* parent = nullptr);
  ~CDlgRoutingConditions() override;

  void OnNewCondition();
  void OnDeleteCondition();
  // The grid back into the buffer, then OK.
  void accept() override;

 protected:
  void OnInitDialog() override;

 private:
  void AddRow(int index);

  CMasterConfig& m_Config;
  std::unique_ptr<Ui::CDlgRoutingConditions> m_ui;
};
