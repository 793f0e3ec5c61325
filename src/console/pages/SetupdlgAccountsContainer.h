#pragma once
#include <memory>

#include "console/framework/ExtResizablePropertyPageNew.h"

class CAccounts;
class CDlgPop3Admin;
class CSetupdlgAccounts;
class CSubDlgAccountsMembers;
class CTrovanixApp;
class QTreeWidgetItem;

namespace Ui {
class CSetupdlgAccountsContainer;
}

// "Email Configuration::Accounts" (dialog 769): the account tree (a root item
// and one item per account) beside the tabs "Settings" (the account
// editor), "Members" and "POP3 / IMAP Admin", which all work on the account
// selected in the tree. Tree items stand for their account by identity,
// never by their text.
class CSetupdlgAccountsContainer : public CExtResizablePropertyPageNew {
  Q_OBJECT

 public:
  CSetupdlgAccountsContainer(CTrovanixApp& app, UiServices& ui);
  ~CSetupdlgAccountsContainer() override;

  bool OnInitDialog() override;
  bool OnSetActive() override;
  bool OnKillActive() override;
  bool OnApply() override;
  void OnReset() override;

  // Appends an item for the account under the root and selects it.
  void AddAccountItem(CAccounts* account);
  // Makes the members tab show the account.
  void ShowMembers(CAccounts* account);

  // The context menu's commands, on the selected item.
  void OnAccountNew();
  void OnAccountDelete();
  void OnTestAccount();

  CSetupdlgAccounts* Editor() const { return m_pEditor; }
  CSubDlgAccountsMembers* Members() const { return m_pMembers; }
  CDlgPop3Admin* MailboxBrowser() const { return m_pAdmin; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum Tab { kSettingsTab = 0, kMembersTab = 1, kAdminTab = 2 };

  void OnSelchangedTree(QTreeWidgetItem* item);
  void OnContextMenu(const QPoint& pos);
  void SaveTabs();
  // Writes the RSS links file as the accounts now are. False when it failed.
  bool SaveLinksFile();
  CAccounts* AccountOf(const QTreeWidgetItem* item) const;

  CTrovanixApp& m_App;
  std::unique_ptr<Ui::CSetupdlgAccountsContainer> m_ui;
  CSetupdlgAccounts* m_pEditor;
  CSubDlgAccountsMembers* m_pMembers;
  CDlgPop3Admin* m_pAdmin;
  QTreeWidgetItem* m_hRoot = nullptr;
  CAccounts* m_pCurrent = nullptr;
  bool bRClick = false;
  bool bDelete = false;
  // An account was deleted since the last Apply.
  bool m_bAccountsDeleted = false;
};
