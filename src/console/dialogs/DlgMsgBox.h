#pragma once
#include <QString>
#include <memory>

#include "console/framework/ExtResizableDialog.h"

namespace Ui {
class CDlgMsgBox;
}

// Dialog 710: one text with an OK button. The caller sets the
// message (and, when wanted, the caption) and runs it through
// UiServices::MsgBox. The message is shown as plain text.
class CDlgMsgBox : public CExtResizableDialog {
  Q_OBJECT

 public:
  explicit CDlgMsgBox(QWidget* parent = nullptr);
  ~CDlgMsgBox() override;

  QString m_strCaption;  // empty: string 697
  QString m_strMessage;

 protected:
  void OnInitDialog() override;

 private:
  std::unique_ptr<Ui::CDlgMsgBox> m_ui;
};
