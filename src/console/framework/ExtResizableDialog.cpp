#include "console/framework/ExtResizableDialog.h"

#include <QAbstractButton>
#include <QLayout>

#include "console/framework/OpenEditors.h"

CExtResizableDialog::CExtResizableDialog(QWidget* parent) : QDialog(parent) {}

void CExtResizableDialog::EnsureInitialised() {
  if (m_bInitialised) return;
  m_bInitialised = true;
  OnInitDialog();
  // However OK is pressed (mouse, Enter, a shortcut), a cell still being
  // typed counts before the dialog reads its controls.
  if (auto* ok = findChild<QAbstractButton*>(QStringLiteral("c1")))
    connect(ok, &QAbstractButton::pressed, this, [this] { CommitOpenEditors(this); });
  // No sizing border, no size grip.
  if (layout()) layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void CExtResizableDialog::showEvent(QShowEvent* event) {
  EnsureInitialised();
  QDialog::showEvent(event);
}
