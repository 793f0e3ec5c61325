/*
 * Runs field checks when the user leaves a field, and finishes pending input before an action.
 * SetLeaveCheck hangs a hidden LeaveCheck object on the field, which fires when the field loses
 * focus. CommitOpenEditors commits every grid's open editor, then runs the checks hung on the
 * focused widget.
 */
#include "console/framework/OpenEditors.h"

#include <QFocusEvent>
#include <QWidget>

#include "console/framework/CustGridWnd.h"

namespace {

class LeaveCheck : public QObject {
 public:
  // Parented to the field, so it is deleted with it; as an event filter it sees the field's events
  // before the field does.
  LeaveCheck(QWidget* field, std::function<bool()> check)
      : QObject(field), m_check(std::move(check)) {
    field->installEventFilter(this);
  }
  bool Run() const { return m_check(); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::FocusOut) {
      // The focus going to another window (the check's own message box, say)
      // does not leave the field.
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
      if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) Run();
    }
    // Never swallows the event, so the field still gets its focus-out.
    return false;
  }

 private:
  std::function<bool()> m_check;
};

}  // namespace

void SetLeaveCheck(QWidget* field, std::function<bool()> check) {
  new LeaveCheck(field, std::move(check));
}

bool CommitOpenEditors(QWidget* root) {
  bool accepted = true;
  // Every grid is committed even after one refuses, so no open editor is left behind.
  for (CCustGridWnd* grid : root->findChildren<CCustGridWnd*>())
    if (!grid->CommitEditor()) accepted = false;
  QWidget* focus = root->window()->focusWidget();
  // When the focus is outside root, only the grids' answers count.
  if (!focus || (focus != root && !root->isAncestorOf(focus))) return accepted;
  // Only checks hung directly on the focused widget run, since each LeaveCheck is a child of its
  // field.
  for (QObject* child : focus->children())
    if (const auto* check = dynamic_cast<const LeaveCheck*>(child))
      if (!check->Run()) accepted = false;
  return accepted;
}
