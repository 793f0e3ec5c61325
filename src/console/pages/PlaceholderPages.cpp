/*
 * Puts a centred plain-text label with the last caption component on a page.
 */
#include "console/pages/PlaceholderPages.h"

#include <QLabel>
#include <QVBoxLayout>

#include "console/framework/TreePropSheet.h"

void ShowCaptionOnly(CExtResizablePropertyPage* page) {
  QString rest = page->GetTitle();
  QString last;
  while (!rest.isEmpty()) last = TreePropSheet::SplitPageTreePath(rest);
  auto* label = new QLabel(last, page);
  label->setObjectName(QStringLiteral("caption"));
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(label);
}
