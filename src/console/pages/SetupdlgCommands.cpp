/*
 * Edits three command lines and the data folder. On Apply the commands go straight into the
 * configuration. If the typed folder differs from the current one, ChangeDataFolder resolves,
 * creates and write-tests it, switches the app to it, moves two XML files there (renaming an
 * existing target to ".old") and records the folder in the registry store. Every failure is shown
 * and leaves the page modified.
 */
#include "console/pages/SetupdlgCommands.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/AppCore.h"
#include "config/MasterConfig.h"
#include "console/framework/ConsoleStrings.h"
#include "console/framework/UiServices.h"
#include "console/framework/UiText.h"
#include "engine/app/TrovanixApp.h"
#include "platform/ConfiguredPath.h"
#include "platform/FileOps.h"
#include "platform/RegistryStore.h"
#include "platform/WinError.h"
#include "ui_SetupdlgCommands.h"

namespace fs = std::filesystem;

namespace {

// Maps errno to a Windows error code so the text matches the other messages that use
// FormatWinError.
std::string ReasonOf(int err) { return platform::FormatWinError(platform::ErrnoToWinError(err)); }

// The folder's path without "." components and without a trailing "/":
// "/a/b/", "/a/b" and "/a/./b/." are one folder. Letter case counts.
std::string FolderKey(const std::string& folder) {
  // For example, "/a/./b/" yields the parts "/", "a", ".", "b" and "". The root stays "/", no
  // second slash is added after it, "." and the empty tail are skipped, and the key is "/a/b".
  std::string key;
  for (const auto& part : fs::path(folder)) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    if (!key.empty() && key.back() != '/') key += '/';
    key += name;
  }
  return key;
}

// Whether the two paths name one folder: the same key, or (when both exist)
// one folder reached two ways, through a link or on a file system that
// ignores letter case; moving its files onto themselves would fail.
bool SameFolder(const std::string& a, const std::string& b) {
  if (FolderKey(a) == FolderKey(b)) return true;
  std::error_code error;
  // The error_code overload makes a missing path answer false instead of throwing.
  return fs::equivalent(a, b, error);
}

// 0 when a file can be created in `folder`, else the errno value.
int ProbeWritable(const std::string& folder) {
  // The folder already ends in "/" when this is called, so the probe file lands inside it. mkstemp
  // creates a uniquely named file, which is removed again right away.
  std::string name = folder + ".trovanix-probe-XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return errno;
  ::close(fd);
  ::unlink(name.c_str());
  return 0;
}

}  // namespace

CSetupdlgCommands::CSetupdlgCommands(CAppCore& app, CMasterConfig& config, UiServices& ui)
    : CExtResizablePropertyPageNew(601, 200, config, ui),
      m_App(app),
      m_ui(std::make_unique<Ui::CSetupdlgCommands>()) {
  m_ui->setupUi(this);
  SetStringTexts(this);
  // textEdited fires only on typing, so the setText calls in OnInitDialog do not mark the page
  // modified.
  for (QLineEdit* edit : {m_ui->c329, m_ui->c338, m_ui->c343, m_ui->c344})
    connect(edit, &QLineEdit::textEdited, this, [this] { SetModified(); });
  connect(m_ui->c893, &QPushButton::clicked, this, [this] { PickFile(m_ui->c329); });
  connect(m_ui->c894, &QPushButton::clicked, this, [this] { PickFile(m_ui->c338); });
  connect(m_ui->c895, &QPushButton::clicked, this, [this] { PickFile(m_ui->c343); });
  connect(m_ui->c783, &QPushButton::clicked, this, [this] { PickFolder(); });
}

CSetupdlgCommands::~CSetupdlgCommands() = default;

bool CSetupdlgCommands::OnInitDialog() {
  m_ui->c329->setText(Q(m_Config.m_CmdLineStart));
  m_ui->c338->setText(Q(m_Config.m_CmdLineEnd));
  m_ui->c343->setText(Q(m_Config.m_CmdLineVirusCheck));
  m_ui->c344->setText(Q(m_App.m_strDataFolder));
  return CExtResizablePropertyPageNew::OnInitDialog();
}

void CSetupdlgCommands::PickFile(QLineEdit* edit) {
  const QString path =
      m_Ui.OpenFileName(this, QString(), Q(m_App.m_strDataFolder), ResText(IDS_ALL_FILES_FILTER));
  if (path.isEmpty()) return;
  edit->setText(path);
  SetModified();
}

void CSetupdlgCommands::PickFolder() {
  QString folder =
      m_Ui.FolderName(this, ResText(IDS_CHOOSE_SETTINGS_FOLDER), Q(m_App.m_strDataFolder));
  if (!folder.isEmpty()) {
    // A trailing "/" is added to the chosen folder. The page is marked modified even when the
    // dialog is cancelled.
    if (!folder.endsWith('/')) folder += '/';
    m_ui->c344->setText(folder);
  }
  SetModified();
}

bool CSetupdlgCommands::MoveFailed(const std::string& from, const std::string& to, int err) {
  m_Ui.MessageBox(this, ResFormat(IDS_MOVE_FAILED, {Q(from), Q(to), Q(ReasonOf(err))}),
                  UiServices::Buttons::Ok, UiServices::Icon::Error);
  // Always false, so callers can assign the result straight to `complete`.
  return false;
}

bool CSetupdlgCommands::ChangeDataFolder(const std::string& typed, bool& complete) {
  const std::string oldFolder = m_App.m_strDataFolder;
  // A Windows path names nothing here; a relative one lies below the data folder.
  std::string folder = platform::ResolveConfiguredPath(typed, oldFolder);
  // An empty resolved path becomes EINVAL. Each later step runs only while no error has been
  // found.
  int err = folder.empty() ? EINVAL : 0;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  if (!err) err = platform::MakeDirs(folder);
  if (!err) err = ProbeWritable(folder);
  if (err) {
    m_Ui.MessageBox(this, ResFormat(IDS_DATA_FOLDER_UNUSABLE, {Q(typed), Q(ReasonOf(err))}),
                    UiServices::Buttons::Ok, UiServices::Icon::Error);
    return false;
  }

  m_App.WriteOldLogEntry(LOG_RECEIVE, "Application settings path changed to " + folder);
  // From here on the app uses the new folder, even if a file move below fails.
  m_App.m_strDataFolder = folder;
  m_ui->c344->setText(Q(folder));

  complete = true;
  for (const char* name : {"QuorvexTrovanix", "QuorvexTrovanixRss"}) {
    const std::string from = oldFolder + name + ".xml";
    if (!platform::IsRegularFile(from)) continue;
    const std::string to = folder + name + ".xml";
    // MoveNoReplace does not overwrite, so an existing target is first renamed to ".old". If that
    // rename fails, the source file stays where it was.
    if (platform::PathExists(to)) {
      const std::string old = folder + name + ".old";
      if (int e = platform::MoveNoReplace(to, old)) {
        complete = MoveFailed(to, old, e);
        continue;
      }
    }
    // A source file that is missing is skipped, and each file is moved on its own.
    if (int e = platform::MoveNoReplace(from, to)) complete = MoveFailed(from, to, e);
  }

  // The configuration now lives in the new folder whatever Cancel does later.
  platform::RegistryStore registry;
  // A failure here still returns true: the switch stands, but `complete` turns false and the page
  // stays modified.
  if (!registry.SetString(CTrovanixApp::kRegistryKey, "0099BP", folder)) {
    m_Ui.MessageBox(this, ResFormat(IDS_REGISTRY_NOT_WRITTEN, {Q(folder)}), UiServices::Buttons::Ok,
                    UiServices::Icon::Error);
    complete = false;
  }
  return true;
}

bool CSetupdlgCommands::OnApply() {
  m_Config.m_CmdLineStart = m_ui->c329->text().toStdString();
  m_Config.m_CmdLineEnd = m_ui->c338->text().toStdString();
  m_Config.m_CmdLineVirusCheck = m_ui->c343->text().toStdString();

  const std::string typed = m_ui->c344->text().toStdString();
  bool complete = true;
  // The resolved typed path is compared with the current folder; if they match, nothing is moved.
  if (!SameFolder(platform::ResolveConfiguredPath(typed, m_App.m_strDataFolder),
                  m_App.m_strDataFolder)) {
    // An unusable folder changes nothing and stops the Apply.
    if (!ChangeDataFolder(typed, complete)) {
      SetModified(true);
      return false;
    }
  }
  if (!CExtResizablePropertyPageNew::OnApply()) return false;
  // An incomplete move returns false and keeps the page modified, although the folder has already
  // changed.
  if (complete) return true;
  SetModified(true);
  return false;
}
