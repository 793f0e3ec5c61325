#pragma once
#include <functional>

class QWidget;

// What the user is typing counts before anything acts on the values: a page
// is left or applied, OK is pressed, a wizard moves on.

// A check of what a field holds, made when the user leaves it: it runs when
// the field loses the keyboard focus to another control of its window, and
// again when CommitOpenEditors acts while the field has the focus. It
// answers false when it refused the value, after saying why and putting an
// accepted value back.
void SetLeaveCheck(QWidget* field, std::function<bool()> check);

// Finishes what is being typed below `root`: the open cell editor of every
// grid ends its input as Enter ends it (the grid's owner reacts, checks
// included), and the field with the focus runs its leave check. False when
// a check refused a value; the action that asked then stops.
bool CommitOpenEditors(QWidget* root);
