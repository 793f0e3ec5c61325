#pragma once
#include <QDialog>

// Base of the console's own dialogs (the original's Prof-UIS resizable
// dialog): a dialog of fixed size whose OnInitDialog runs once,
// when it is first shown, as a Windows dialog's does. A derived dialog
// builds its form in the constructor (setupUi, SetStringTexts), fills it
// from its public members in OnInitDialog, and reads it back in accept(),
// after the cell being typed in a grid has been committed.
// Dialogs run through UiServices::Exec, so tests answer them.
class CExtResizableDialog : public QDialog {
  Q_OBJECT

 public:
  explicit CExtResizableDialog(QWidget* parent = nullptr);

  // Runs OnInitDialog unless it has run; QDialog's show and exec do this.
  void EnsureInitialised();

 protected:
  virtual void OnInitDialog() {}
  void showEvent(QShowEvent* event) override;

 private:
  bool m_bInitialised = false;
};
