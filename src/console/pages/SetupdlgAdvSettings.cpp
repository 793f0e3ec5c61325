#include "console/pages/SetupdlgAdvSettings.h"

#include "ui_SetupdlgAdvSettings.h"

#include "console/framework/UiText.h"

CSetupdlgAdvSettings::CSetupdlgAdvSettings()
    : CExtResizablePropertyPage(590, 256), m_ui(std::make_unique<Ui::CSetupdlgAdvSettings>()) {
  m_ui->setupUi(this);
  SetStringTexts(this);
  // String 258 stores its line breaks as the two characters backslash and n.
  m_ui->c407->setText(WithLineBreaks(m_ui->c407->text()));
}

CSetupdlgAdvSettings::~CSetupdlgAdvSettings() = default;
