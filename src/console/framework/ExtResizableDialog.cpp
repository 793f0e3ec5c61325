#include "console/framework/ExtResizableDialog.h"

#include <QLayout>

CExtResizableDialog::CExtResizableDialog(QWidget* parent) : QDialog(parent) {}

void CExtResizableDialog::EnsureInitialised() {
  if (m_bInitialised) return;
  m_bInitialised = true;
  OnInitDialog();
  // No sizing border, no size grip.
  if (layout()) layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void CExtResizableDialog::showEvent(QShowEvent* event) {
  EnsureInitialised();
  QDialog::showEvent(event);
}
