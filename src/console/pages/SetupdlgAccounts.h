#pragma once
#include <QString>
#include <memory>
#include <optional>

#include "console/framework/PageTab.h"

class CAccounts;
class CMasterConfig;
class CUtil;
class UiServices;

namespace Ui {
class CSetupdlgAccounts;
}

// The account editor (dialog 160): the "Settings" tab of the accounts page.
// It shows one account and writes the controls back into that account's
// record only when the page asks (SaveAccount). The shown account is held
// by identity, so a rename elsewhere or a name like the tree's root caption
// never confuses it.
class CSetupdlgAccounts : public CPageTab<Ui::CSetupdlgAccounts> {
  Q_OBJECT

 public:
  CSetupdlgAccounts(CMasterConfig& config, const CUtil& util, int& noConfig, UiServices& ui);
  ~CSetupdlgAccounts() override;

  // Null (the tree's root): the controls are hidden. Otherwise they are shown
  // and filled from the account; the modified flag is cleared.
  void ShowAccountControls(CAccounts* account);
  // Fills the controls from the account.
  void ShowAccount(CAccounts* account);
  // Writes the controls into the shown account (nothing when there is
  // none) and clears the modified flag; clears the first-run flag.
  void SaveAccount();
  // Runs the account wizard over this editor; the new account, or null.
  CAccounts* RunAccountWizard();
  // Connection check with the values typed in (button 892).
  void OnConnectionCheck();

  CAccounts* GetShownAccount() const { return m_pAccount; }
  bool IsModified() const { return m_bModified; }
  void SetModified(bool modified);
  // An account's login, server or destination changed since the flag was
  // last cleared: the RSS links file, which records them beside each
  // account's links, is to be written again.
  bool RecordedFieldsChanged() const { return m_bRecordedFieldsChanged; }
  void ClearRecordedFieldsChanged() { m_bRecordedFieldsChanged = false; }
  // Shows the SMTP servers as they are now with the shown account's server
  // selected (or the one picked since it was shown); an account on the
  // default server (-1) shows the default server.
  void RefreshSMTPServers();

 signals:
  // An edit changed the account: the page asks to be applied.
  void modified();
  // "Domain account" (true) or "Single account" (false) was clicked.
  void domainChosen(bool domain);

 private:
  void ShowKindTexts(bool domain);
  void OnKindClicked(bool domain);
  // The password check; false when it refused the typed password.
  bool OnPasswordLeft();
  // The port check (D42), also when the account is saved: a text that is no
  // port gets the shown one back, with a message; false then.
  bool OnPortLeft();
  void ModifiedIf(bool differs);

  const CUtil& m_Util;
  int& m_bNoConfig;
  UiServices& m_Ui;
  CAccounts* m_pAccount = nullptr;
  bool m_bModified = false;
  bool m_bRecordedFieldsChanged = false;

  // The values shown last, to tell an edit from a return to them.
  QString m_cstrPOP3host;
  QString m_cstrUsername;
  QString m_cstrPassword;
  QString m_strDest;
  QString m_strPort;
  int m_nDomain = 0;
  int m_nKeep = 0;
  int m_nDelete = 0;
  int m_nDays = 0;
  int m_nNoPull = 0;
  int m_nServerType = 0;
  // The SMTP server picked in the list since the account was shown or saved.
  std::optional<int> m_PickedSMTPServer;
};
