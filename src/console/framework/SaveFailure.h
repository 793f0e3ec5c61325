#pragma once
#include <string>

class QWidget;
class UiServices;

// Shows that saving the file at `path` failed, with the reason the
// failed save left in the calling thread's last error
// (platform::GetLastWinError).
void ShowSaveFailure(UiServices& ui, QWidget* parent, const std::string& path);
