#pragma once
#include <string>

// What the updater and its HTTP client show to the administrator. The
// console answers it with its message boxes and the update page's controls;
// without one, messages go to the receive log and progress is not shown.
class CUpdateUi {
 public:
  virtual ~CUpdateUi() = default;
  // An error box with an OK button.
  virtual void ShowMessage(const std::string& text) = 0;
  // Asks for credentials after a 401 (proxy false) or 407 (proxy true)
  // answer; false when the administrator cancels. What is typed serves the
  // one transfer that asked and is never stored or logged.
  virtual bool AskCredentials(bool proxy, std::string& user, std::string& password) {
    return false;
  }
  // The download status area of the update page.
  virtual void SetDownloadingText(const std::string& text) {}
  virtual void SetAmountText(const std::string& text) {}
  virtual void SetProgressPercent(int percent) {}
};
