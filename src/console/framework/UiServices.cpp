/*
 * Masks secrets by passing the text through UTF-8 to MaskSecretsInText.
 */
#include "console/framework/UiServices.h"

#include "common/SecretMask.h"

QString UiServices::Masked(const QString& text) {
  return QString::fromStdString(MaskSecretsInText(text.toStdString()));
}
