#pragma once
#include <QString>
#include <memory>

#include "console/framework/ExtResizableDialog.h"

namespace Ui {
class CDlgCredentials;
}

// Asks for the user name and password that the update server (after a 401
// answer) or the proxy (after a 407) wants for one download. The password
// field hides what is typed; the caller reads both after OK and keeps
// neither.
class CDlgCredentials : public CExtResizableDialog {
  Q_OBJECT

 public:
  explicit CDlgCredentials(bool proxy, QWidget* parent = nullptr);
  ~CDlgCredentials() override;

  QString User() const;
  QString Password() const;

 private:
  std::unique_ptr<Ui::CDlgCredentials> m_ui;
};
