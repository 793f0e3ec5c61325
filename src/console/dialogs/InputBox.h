#pragma once
#include <QString>
#include <memory>

#include "console/framework/ExtResizableDialog.h"

namespace Ui {
class CInputBox;
}

// Dialog 102: asks for one line of text. The caller sets
// caption, prompt and the initial value and runs it through
// UiServices::InputBox; on OK m_strValue holds the text entered, on Cancel
// it keeps what the caller put there.
class CInputBox : public CExtResizableDialog {
  Q_OBJECT

 public:
  explicit CInputBox(QWidget* parent = nullptr);
  ~CInputBox() override;

  QString m_strCaption;
  QString m_strPrompt;
  QString m_strValue;

  void accept() override;

 protected:
  void OnInitDialog() override;

 private:
  std::unique_ptr<Ui::CInputBox> m_ui;
};
