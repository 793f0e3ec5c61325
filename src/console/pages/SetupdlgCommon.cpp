/*
 * Builds a text-only page from its form and fills in its texts with SetStringTexts.
 */
#include "console/pages/SetupdlgCommon.h"

#include "ui_SetupdlgCommon.h"

#include "console/framework/UiText.h"

CSetupdlgCommon::CSetupdlgCommon()
    : CExtResizablePropertyPage(628, 273), m_ui(std::make_unique<Ui::CSetupdlgCommon>()) {
  m_ui->setupUi(this);
  SetStringTexts(this);
}

CSetupdlgCommon::~CSetupdlgCommon() = default;
