/*
 * Reports a failed save in an error box that names the file and gives the system's reason.
 */
#include "console/framework/SaveFailure.h"

#include "console/framework/ConsoleStrings.h"
#include "console/framework/UiServices.h"
#include "console/framework/UiText.h"
#include "platform/WinError.h"

void ShowSaveFailure(UiServices& ui, QWidget* parent, const std::string& path) {
  // Read first, before any other call can overwrite the thread's last error.
  const std::string reason = platform::FormatWinError(platform::GetLastWinError());
  ui.MessageBox(
      parent,
      ResFormat(IDS_FILE_NOT_SAVED, {QString::fromStdString(path), QString::fromStdString(reason)}),
      UiServices::Buttons::Ok, UiServices::Icon::Error);
}
