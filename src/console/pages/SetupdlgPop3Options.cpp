/*
 * Builds the text-only root page: the form is set up first, then its strings are filled in.
 */
#include "console/pages/SetupdlgPop3Options.h"

#include "ui_SetupdlgPop3Options.h"

#include "console/framework/UiText.h"

CSetupdlgPop3Options::CSetupdlgPop3Options()
    : CExtResizablePropertyPage(598, 282), m_ui(std::make_unique<Ui::CSetupdlgPop3Options>()) {
  m_ui->setupUi(this);
  SetStringTexts(this);
}

CSetupdlgPop3Options::~CSetupdlgPop3Options() = default;
