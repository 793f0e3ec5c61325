#pragma once
#include <QString>
#include <memory>

#include "console/framework/ExtResizablePropertyPage.h"

class CUtil;

namespace Ui {
class CSetupwizPostmaster;
}

// Last page of the first-run SMTP wizard (dialog 247): the
// postmaster's address, entered in lower case. Finish is available only
// while CUtil::IsValidEmail accepts it.
class CSetupwizPostmaster : public CExtResizablePropertyPage {
  Q_OBJECT

 public:
  explicit CSetupwizPostmaster(const CUtil& util);
  ~CSetupwizPostmaster() override;

  bool OnSetActive() override;
  int OnWizardBack() override;
  bool OnWizardFinish() override;

  // Filled on Finish.
  QString m_strPostmaster;

 private:
  // Back, and Finish when the address is valid, else a disabled Finish.
  int WizardButtons() const;
  void OnAddressChanged();

  const CUtil& m_Util;
  std::unique_ptr<Ui::CSetupwizPostmaster> m_ui;
};
