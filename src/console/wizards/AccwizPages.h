#pragma once
#include <QString>
#include <memory>

#include "console/framework/ExtResizablePropertyPage.h"

class CMasterConfig;
class CUtil;
class UiServices;

namespace Ui {
class CAccwizWelcome;
class CAccwizAccname;
class CAccwizPOP3server;
class CAccwizUsername;
class CAccwizPassword;
class CAccwizAcctype;
class CAccwizMaildest;
}  // namespace Ui

// The pages of the account wizard (PropSheetAccountWizard.h). Each keeps
// its value when the user leaves it with Next (or Finish).

// Dialog 223, shown on a first run only.
class CAccwizWelcome : public CExtResizablePropertyPage {
  Q_OBJECT

 public:
  CAccwizWelcome();
  ~CAccwizWelcome() override;
  bool OnSetActive() override;

 private:
  std::unique_ptr<Ui::CAccwizWelcome> m_ui;
};

// Dialog 137: the account name. Next refuses a name that is no valid
// account name or whose stored form (SanitizeChars) is taken by an
// account's name or folder, letter case ignored.
class CAccwizAccname : public CExtResizablePropertyPage {
  Q_OBJECT

 public:
  CAccwizAccname(const CMasterConfig& config, const CUtil& util, UiServices& ui);
  ~CAccwizAccname() override;
  bool OnSetActive() override;
  int OnWizardNext() override;

  QString m_strName;

 private:
  void UpdateButtons(bool activating = false);

  const CMasterConfig& m_Config;
  const CUtil& m_Util;
  UiServices& m_Ui;
  std::unique_ptr<Ui::CAccwizAccname> m_ui;
};

// Dialog 228: host, protocol and port. Next refuses a port text that is no
// port (D42).
class CAccwizPOP3server : public CExtResizablePropertyPage {
  Q_OBJECT

 public:
  explicit CAccwizPOP3server(UiServices& ui);
  ~CAccwizPOP3server() override;
  bool OnSetActive() override;
  int OnWizardNext() override;

  QString m_strHost;
  int m_nServerType = 0;
  int m_nPort = 0;

 private:
  void UpdateButtons(bool activating = false);

  UiServices& m_Ui;
  std::unique_ptr<Ui::CAccwizPOP3server> m_ui;
};

// Dialog 231: the user name.
class CAccwizUsername : public CExtResizablePropertyPage {
  Q_OBJECT

 public:
  CAccwizUsername();
  ~CAccwizUsername() override;
  bool OnSetActive() override;
  int OnWizardNext() override;

  QString m_strUser;

 private:
  void UpdateButtons(bool activating = false);

  std::unique_ptr<Ui::CAccwizUsername> m_ui;
};

// Dialog 233: the password, entered twice.
class CAccwizPassword : public CExtResizablePropertyPage {
  Q_OBJECT

 public:
  explicit CAccwizPassword(UiServices& ui);
  ~CAccwizPassword() override;
  bool OnSetActive() override;
  int OnWizardNext() override;

  QString m_strPassword;

 private:
  void UpdateButtons(bool activating = false);

  UiServices& m_Ui;
  std::unique_ptr<Ui::CAccwizPassword> m_ui;
};

// Dialog 235: single or domain account.
class CAccwizAcctype : public CExtResizablePropertyPage {
  Q_OBJECT

 public:
  CAccwizAcctype();
  ~CAccwizAcctype() override;
  bool OnSetActive() override;
  int OnWizardNext() override;

  int m_nDomain = 0;

 private:
  std::unique_ptr<Ui::CAccwizAcctype> m_ui;
};

// Dialog 245: the destination address, or domains separated by ";".
class CAccwizMaildest : public CExtResizablePropertyPage {
  Q_OBJECT

 public:
  CAccwizMaildest();
  ~CAccwizMaildest() override;
  bool OnSetActive() override;
  bool OnWizardFinish() override;

  QString m_strDest;

 private:
  void UpdateButtons(bool activating = false);

  std::unique_ptr<Ui::CAccwizMaildest> m_ui;
};
