#pragma once
#include <memory>

#include "config/MailRoutingModel.h"
#include "console/framework/ExtResizablePropertyPageNew.h"
#include "console/framework/PageTab.h"

class CCustGridWnd;
class CUtil;
namespace Ui {
class CSetupdlgRouting;
class CSubDlgRoutingTemplates;
class CSubDlgRoutingRules;
}  // namespace Ui

// The rules tab (dialog 776): grid row i is m_RoutingRules entry i. Rules
// are made from the template that "New Rule ->" chose last.
class CSubDlgRoutingRules : public CPageTab<Ui::CSubDlgRoutingRules> {
  Q_OBJECT

 public:
  CSubDlgRoutingRules(CMasterConfig& config, const CUtil& util, UiServices& ui,
                      CExtResizablePropertyPage& page);
  ~CSubDlgRoutingRules() override;

  void OnInitDialog();
  void OnNewRule();
  void OnDeleteRule();
  // Active switches and destinations into the rules.
  void SaveGrid();
  void OnGridChanged(bool changed) { m_Page.SetModified(changed); }
  CCustGridWnd* Grid() const;

 private:
  void AddRow(const MailRoutingRule& rule);
  void OnEditValues(int row);

  const CUtil& m_Util;
  UiServices& m_Ui;
  CExtResizablePropertyPage& m_Page;
};

// The templates tab (dialog 777): grid row i is m_RoutingTemplates entry i.
// Templates of category 0 are built in: they cannot be deleted and keep
// their match mode and distribution type.
class CSubDlgRoutingTemplates : public CPageTab<Ui::CSubDlgRoutingTemplates> {
  Q_OBJECT

 public:
  CSubDlgRoutingTemplates(CMasterConfig& config, const CUtil& util, UiServices& ui,
                          CExtResizablePropertyPage& page);
  ~CSubDlgRoutingTemplates() override;

  void OnInitDialog();
  void OnNewTemplate();
  void OnDeleteTemplate();
  // Chooses the focused template for new rules and asks for one
  // (newRuleRequested).
  void OnNewRule();
  // Active switches, match modes and distribution types into the templates.
  void SaveGrid();
  void OnGridChanged(bool changed) { m_Page.SetModified(changed); }
  CCustGridWnd* Grid() const;

 signals:
  void newRuleRequested();

 private:
  void AddRow(const CMailRoutingTemplate& tmpl);
  void OnEditConditions(int row);

  const CUtil& m_Util;
  UiServices& m_Ui;
  CExtResizablePropertyPage& m_Page;
};

// "Advanced settings::Routing Settings" (dialog 774, caption string 12):
// the routing templates and rules in two tabs. Rows added or removed and
// the condition dialogs change the configuration at once; the grids' cells
// reach it at Apply.
class CSetupdlgRouting : public CExtResizablePropertyPageNew {
  Q_OBJECT

 public:
  CSetupdlgRouting(CMasterConfig& config, const CUtil& util, UiServices& ui);
  ~CSetupdlgRouting() override;

  bool OnInitDialog() override;
  bool OnApply() override;

 private:
  std::unique_ptr<Ui::CSetupdlgRouting> m_ui;
  CSubDlgRoutingTemplates* m_pTemplates;
  CSubDlgRoutingRules* m_pRules;
};
