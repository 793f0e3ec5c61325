#pragma once
#include <memory>
#include <string>

#include "console/framework/ExtResizablePropertyPageNew.h"

class CAppCore;
class QLineEdit;

namespace Ui {
class CSetupdlgCommands;
}

// "Advanced settings::External commands": the start, end and virus-check
// commands of the engine pass, and the data folder (dialog 601, caption
// string 200). A new data folder receives the main configuration file and
// the RSS side file.
class CSetupdlgCommands : public CExtResizablePropertyPageNew {
  Q_OBJECT

 public:
  // `app` owns the data folder and the receive log.
  CSetupdlgCommands(CAppCore& app, CMasterConfig& config, UiServices& ui);
  ~CSetupdlgCommands() override;

  bool OnInitDialog() override;
  bool OnApply() override;

 private:
  void PickFile(QLineEdit* edit);
  void PickFolder();
  // Makes `typed` the data folder and moves the configuration files into
  // it. False when the folder cannot be used (nothing changed); `complete`
  // false when a move or the registry failed. Every failure is shown.
  bool ChangeDataFolder(const std::string& typed, bool& complete);
  bool MoveFailed(const std::string& from, const std::string& to, int err);

  CAppCore& m_App;
  std::unique_ptr<Ui::CSetupdlgCommands> m_ui;
};
