#pragma once
#include <QIcon>

// The icon of one of the console's group-icon numbers (625, 365, ..., one a
// page): a standard icon of the style, chosen for what the page does.
// No icon file is copied from anywhere. A number without icon gives a null
// icon.
QIcon PageIcon(int iconNumber);
