#pragma once
#include <memory>

#include "console/framework/UiServices.h"

class QMessageBox;

// The production UiServices: QMessageBox, the console's CDlgMsgBox and
// CInputBox, QFileDialog, QDesktopServices, QMenu and QDialog::exec.
class QtUiServices : public UiServices {
 public:
  Answer ShowMessageBox(QWidget* parent, const QString& text, Buttons buttons, Icon icon,
                        const QString& title) override;
  // The box MessageBox runs. A text too long for the screen shows its
  // beginning, and the whole text sits in the box's scrolling details, so
  // the box always fits the screen.
  static std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, const QString& text,
                                                     Buttons buttons, Icon icon,
                                                     const QString& title);
  void ShowMsgBox(QWidget* parent, const QString& message, const QString& caption) override;
  bool InputBox(QWidget* parent, const QString& caption, const QString& prompt,
                QString& value) override;
  QString OpenFileName(QWidget* parent, const QString& title, const QString& folder,
                       const QString& filter) override;
  QStringList OpenFileNames(QWidget* parent, const QString& title, const QString& folder,
                            const QString& filter) override;
  QString SaveFileName(QWidget* parent, const QString& title, const QString& path,
                       const QString& filter) override;
  QString FolderName(QWidget* parent, const QString& title, const QString& folder) override;
  bool OpenUrl(const QUrl& url) override;
  int ContextMenu(QWidget* parent, const QPoint& globalPos, const QStringList& items) override;
  int Exec(QDialog& dialog) override;
};
