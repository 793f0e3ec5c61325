#pragma once
#include <memory>
#include <string>
#include <vector>

#include "console/framework/PageTab.h"

class CAccounts;
class CMasterConfig;
class CUtil;
class UiServices;

namespace Ui {
class CSubDlgAccountsMembers;
}

// The members of a domain account (dialog 771): the "Members" tab of the
// accounts page. Grid row i is member i of the shown account; New, Delete
// and the directory import change rows and members together, and an edited
// address is checked against the other members when its input ends. The
// addresses are sorted out when the page saves: what is not one address of
// the account's own domains is removed and reported.
class CSubDlgAccountsMembers : public CPageTab<Ui::CSubDlgAccountsMembers> {
  Q_OBJECT

 public:
  CSubDlgAccountsMembers(CMasterConfig& config, const CUtil& util, UiServices& ui);
  ~CSubDlgAccountsMembers() override;

  // bParent: the member controls are hidden. Otherwise they are shown and
  // filled from `account` (held by identity); the modified flag is cleared.
  void ShowImportControls(bool bParent, CAccounts* account = nullptr);
  // Writes the grid and the switches into the shown account (nothing when
  // there is none) and clears the modified flag.
  void SaveAccount();

  CAccounts* GetShownAccount() const { return m_pAccount; }
  bool IsModified() const { return m_bModified; }
  // Sets the flag; a change marks the accounts page modified.
  void SetModified(bool modified = true);
  // A member's address changed or a member went since the flag was last
  // cleared: the RSS links file, which files links by address (D41), is to
  // be written again.
  bool AddressesChanged() const { return m_bAddressesChanged; }
  void ClearAddressesChanged() { m_bAddressesChanged = false; }

  void OnNewMember();
  void OnDeleteMembers();
  void OnImport();

 signals:
  void modified();

 private:
  int AppendRow(const std::string& address);
  // Removes the grid rows `rows` (ascending) and the members of the same
  // indexes, all at once.
  void RemoveMembers(const std::vector<int>& rows);

  const CUtil& m_Util;
  UiServices& m_Ui;
  CAccounts* m_pAccount = nullptr;
  bool m_bModified = false;
  bool m_bAddressesChanged = false;
};
