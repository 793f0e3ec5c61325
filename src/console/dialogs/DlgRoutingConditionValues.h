#pragma once
#include <memory>
#include <string>

#include "console/framework/ExtResizableDialog.h"

class CMasterConfig;
class CUtil;
class UiServices;

// D35: true when the routing evaluation could compile `pattern`; otherwise
// says so over `parent` and answers false. Every place where a regular
// expression is entered checks it here.
bool AcceptEnteredRegex(const CUtil& util, UiServices& ui, QWidget* parent,
                        const std::string& pattern);

namespace Ui {
class CDlgRoutingConditionValues;
}

// Dialog 778: the values of one routing rule, edited in the configuration's
// buffer m_EditRuleValues (row i is entry i). The opener fills the buffer
// and copies it back after OK. A regular expression that the routing could
// not compile is refused here, with a message, rather than at delivery.
class CDlgRoutingConditionValues : public CExtResizableDialog {
  Q_OBJECT

 public:
  CDlgRoutingConditionValues(CMasterConfig& config, const CUtil& util, UiServices& ui,
                             QWidget* parent = nullptr);
  ~CDlgRoutingConditionValues() override;

  // The values into the buffer, then OK; a bad pattern keeps the dialog.
  void accept() override;

 protected:
  void OnInitDialog() override;

 private:
  CMasterConfig& m_Config;
  const CUtil& m_Util;
  UiServices& m_Ui;
  std::unique_ptr<Ui::CDlgRoutingConditionValues> m_ui;
};
