/*
 * Builds the credentials prompt from its generated form and chooses the prompt text by whether the
 * proxy or the server asks. The caller then reads the two typed values through User and Password.
 */
#include "console/dialogs/DlgCredentials.h"

#include "ui_DlgCredentials.h"

#include "console/framework/ConsoleStrings.h"
#include "console/framework/UiText.h"

CDlgCredentials::CDlgCredentials(bool proxy, QWidget* parent)
    : CExtResizableDialog(parent), m_ui(std::make_unique<Ui::CDlgCredentials>()) {
  m_ui->setupUi(this);
  SetStringTexts(this);
  m_ui->prompt->setText(ResText(proxy ? IDS_CREDENTIALS_PROXY : IDS_CREDENTIALS_SERVER));
}

// The password field is emptied before m_ui and its widgets are destroyed.
CDlgCredentials::~CDlgCredentials() { m_ui->password->clear(); }

QString CDlgCredentials::User() const { return m_ui->user->text(); }

QString CDlgCredentials::Password() const { return m_ui->password->text(); }
