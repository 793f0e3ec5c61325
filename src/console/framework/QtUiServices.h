#pragma once
#include "console/framework/UiServices.h"

// The production UiServices: QMessageBox, the console's CDlgMsgBox and
// CInputBox, QFileDialog, QDesktopServices, QMenu and QDialog::exec.
class QtUiServices : public UiServices {
 public:
  Answer MessageBox(QWidget* parent, const QString& text, Buttons buttons, Icon icon,
                    const QString& title) override;
  void MsgBox(QWidget* parent, const QString& message, const QString& caption) override;
  bool InputBox(QWidget* parent, const QString& caption, const QString& prompt,
                QString& value) override;
  QString OpenFileName(QWidget* parent, const QString& title, const QString& folder,
                       const QString& filter) override;
  QString SaveFileName(QWidget* parent, const QString& title, const QString& path,
                       const QString& filter) override;
  QString FolderName(QWidget* parent, const QString& title, const QString& folder) override;
  bool OpenUrl(const QUrl& url) override;
  int ContextMenu(QWidget* parent, const QPoint& globalPos, const QStringList& items) override;
  int Exec(QDialog& dialog) override;
};
