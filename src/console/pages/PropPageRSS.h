#pragma once
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "config/feeds/FeedSource.h"
#include "console/framework/ExtResizablePropertyPageNew.h"

class CAccounts;
class CAddRSSFeedDlg;
class CUtil;
class DomainMember;
class QTreeWidgetItem;
namespace Ui {
class CPropPageRSS;
}

// "Email Configuration::RSS Links" (dialog 52, caption string 215): the
// feed links of every account and of every member of a domain account. The
// tree chooses the owner, the grid (owner 52) shows its links; links and
// destinations are changed in the configuration at once, and Apply also
// writes the RSS links file when the links changed.
class CPropPageRSS : public CExtResizablePropertyPageNew {
  Q_OBJECT

 public:
  // `newAccountNames` takes the name of every domain account whose members
  // this page changed (the accounts page reloads their members from it).
  CPropPageRSS(CMasterConfig& config, const CUtil& util, UiServices& ui,
               std::vector<std::string>& newAccountNames);
  ~CPropPageRSS() override;

  bool OnInitDialog() override;
  bool OnSetActive() override;
  bool OnApply() override;

  void FillGrid(const QString& description, const QString& link, int refreshRate);
  bool SaveGridToConfig();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnTreeSelChanged();
  void OnAddLink();
  // The "Delete RSS Link" button and the Delete key in the grid.
  void OnDeleteLink();
  void OnAddDestination();
  void OnDeleteDestination();

  QTreeWidgetItem* Selected() const;
  // The first account named as `item` or as its parent, letter case ignored.
  CAccounts* OwnerAccount(const QTreeWidgetItem* item) const;
  CAccounts* AccountNamed(const QString& name) const;
  // The link list of the owner `item` stands for; null when there is none.
  std::vector<bvRSSFramework::CFeedSource>* OwnerLinks(const QTreeWidgetItem* item,
                                                       bool showMissingMember);

  const CUtil& m_Util;
  std::vector<std::string>& m_arrNewAccountNames;
  std::unique_ptr<Ui::CPropPageRSS> m_ui;
  QTreeWidgetItem* m_hRootItem = nullptr;
  QString m_strDestination;
  QString m_strDestinationParent;
  int m_bLinksChanged = 0;
};
