/*
 * Shows the three stored time-outs at init and writes them back on Apply, where each field is
 * first normalised to at least one second; typing in any field marks the page modified.
 */
#include "console/pages/SetupdlgTimeouts.h"

#include "config/MasterConfig.h"
#include "console/framework/EditStyles.h"
#include "console/framework/UiText.h"
#include "ui_SetupdlgTimeouts.h"

namespace {

// Below 1 second a time-out would mean waiting for ever or not at all. The
// field then shows what is stored (D42).
int SecondsOf(QLineEdit* edit) {
  // A value below 1, e.g. a field holding "0", becomes 60, and the field is rewritten to show it.
  int value = DecimalValue(edit->text());
  if (value < 1) value = 60;
  edit->setText(QString::number(value));
  return value;
}

}  // namespace

CSetupdlgTimeouts::CSetupdlgTimeouts(CMasterConfig& config, UiServices& ui)
    : CExtResizablePropertyPageNew(605, 541, config, ui),
      m_ui(std::make_unique<Ui::CSetupdlgTimeouts>()) {
  m_ui->setupUi(this);
  SetStringTexts(this);
  for (QLineEdit* edit : {m_ui->c316, m_ui->c319, m_ui->c322}) {
    // Keys other than digits are refused, so the fields hold only digits.
    SetDigitsOnlyEntry(edit);
    connect(edit, &QLineEdit::textEdited, this, [this] { SetModified(); });
  }
}

CSetupdlgTimeouts::~CSetupdlgTimeouts() = default;

bool CSetupdlgTimeouts::OnInitDialog() {
  m_ui->c316->setText(QString::number(m_Config.m_poptimeout));
  m_ui->c319->setText(QString::number(m_Config.m_smtptimeout));
  m_ui->c322->setText(QString::number(m_Config.m_connecttimeout));
  return CExtResizablePropertyPageNew::OnInitDialog();
}

bool CSetupdlgTimeouts::OnApply() {
  m_Config.m_poptimeout = SecondsOf(m_ui->c316);
  m_Config.m_smtptimeout = SecondsOf(m_ui->c319);
  m_Config.m_connecttimeout = SecondsOf(m_ui->c322);
  return CExtResizablePropertyPageNew::OnApply();
}
