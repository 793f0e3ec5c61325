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
// writes the RSS links file when the links changed. Tree items stand for
// their account or member by identity, never by their text: a member may
// be named like an account or like another member.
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
  bool OnKillActive() override;
  bool OnApply() override;

  void FillGrid(const QString& description, const QString& link, int refreshRate);
  bool SaveGridToConfig();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The end of input in the link cell of row `row`: a link the add-feed
  // dialog would refuse is refused with its message and the cell shows
  // its link from before; false then.
  bool CheckLinkEdit(int row);
  void OnTreeSelChanged();
  void OnAddLink();
  // The "Delete RSS Link" button and the Delete key in the grid.
  void OnDeleteLink();
  void OnAddDestination();
  void OnDeleteDestination();

  QTreeWidgetItem* Selected() const;
  // The account an item stands for (a member's item: the member's account)
  // and the member of a member's item; null when there is none, or when it
  // is no longer in the configuration.
  CAccounts* AccountOf(const QTreeWidgetItem* item) const;
  DomainMember* MemberOf(const QTreeWidgetItem* item) const;
  bool IsListed(const CAccounts* account) const;
  // The link list of the owner `item` stands for; null when there is none.
  std::vector<bvRSSFramework::CFeedSource>* OwnerLinks(const QTreeWidgetItem* item,
                                                       bool showMissingMember);

  const CUtil& m_Util;
  std::vector<std::string>& m_arrNewAccountNames;
  std::unique_ptr<Ui::CPropPageRSS> m_ui;
  QTreeWidgetItem* m_hRootItem = nullptr;
  // The owner whose links the grid shows: an account, and for a domain
  // account one of its members.
  CAccounts* m_pDestination = nullptr;
  DomainMember* m_pDestinationMember = nullptr;
  int m_bLinksChanged = 0;
  // Cells were edited since the grid was last stored into the owner's links.
  bool m_bGridEdited = false;
};
