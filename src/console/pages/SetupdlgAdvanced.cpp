#include "console/pages/SetupdlgAdvanced.h"

#include <filesystem>

#include "common/SecretMask.h"
#include "common/StrUtil.h"
#include "console/framework/ConsoleStrings.h"
#include "console/framework/UiServices.h"
#include "console/framework/UiText.h"
#include "engine/app/TrovanixApp.h"
#include "engine/send/PendingRecipients.h"
#include "platform/FileOps.h"
#include "platform/WinError.h"
#include "ui_SetupdlgAdvanced.h"

namespace fs = std::filesystem;

namespace {

// True when `path` lies below `folder`, compared by whole components.
bool IsBelow(const fs::path& path, const fs::path& folder) {
  const fs::path rel = path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

// Where a chosen file goes back into the queue: "<name>.mail" in its own
// folder, or in the account folder when it lies in that folder's "BadEmails".
fs::path QueueTarget(const fs::path& path) {
  fs::path target = path;
  target.replace_extension(".mail");
  const fs::path folder = path.parent_path();
  if (folder.filename() == "BadEmails") target = folder.parent_path() / target.filename();
  return target;
}

}  // namespace

CSetupdlgAdvanced::CSetupdlgAdvanced(CTrovanixApp& app, CMasterConfig& config, UiServices& ui)
    : CExtResizablePropertyPageNew(58, 181, config, ui),
      m_App(app),
      m_ui(std::make_unique<Ui::CSetupdlgAdvanced>()) {
  m_ui->setupUi(this);
  SetStringTexts(this);
  connect(m_ui->c819, &QPushButton::clicked, this, [this] { OnResend(); });
}

CSetupdlgAdvanced::~CSetupdlgAdvanced() = default;

void CSetupdlgAdvanced::ShowMoveFailed(const std::string& from, const std::string& to, int err) {
  const std::string reason = platform::FormatWinError(platform::ErrnoToWinError(err));
  m_Ui.MessageBox(this, ResFormat(IDS_MOVE_FAILED, {Q(from), Q(to), Q(reason)}),
                  UiServices::Buttons::Ok, UiServices::Icon::Error);
}

void CSetupdlgAdvanced::OnResend() {
  const QStringList chosen =
      m_Ui.OpenFileNames(this, QString(), Q(m_App.m_strDataFolder), ResText(IDS_MAIL_FILES_FILTER));
  if (chosen.isEmpty()) return;

  int count = 0;
  for (const QString& name : chosen) {
    const fs::path path(name.toStdString());
    if (!IsBelow(path, m_App.m_strDataFolder)) continue;
    ++count;
    const fs::path target = QueueTarget(path);
    if (target == path || !platform::IsRegularFile(path.string())) continue;
    if (int err = platform::MoveNoReplace(path.string(), target.string())) {
      ShowMoveFailed(path.string(), target.string(), err);
      continue;
    }
    // The recipients a mail still had to reach go along with it; a delivered
    // mail is sent again to all of its recipients.
    const std::string side = PendingRecipients::PathFor(path.string());
    const std::string targetSide = PendingRecipients::PathFor(target.string());
    if (!platform::PathExists(side)) continue;
    if (EqualsNoCase(path.extension().string(), ".send")) {
      if (int err = platform::RemoveFile(side)) {
        const std::string reason = platform::FormatWinError(platform::ErrnoToWinError(err));
        m_Ui.MessageBox(this, ResFormat(IDS_DELETE_FAILED, {Q(side), Q(reason)}),
                        UiServices::Buttons::Ok, UiServices::Icon::Error);
      }
    } else if (side != targetSide) {
      if (int err = platform::MoveNoReplace(side, targetSide))
        ShowMoveFailed(side, targetSide, err);
    }
  }

  // The servers' passwords may have been typed and not yet applied.
  std::vector<std::string> passwords;
  for (const CSMTPConfig& server : m_App.m_Config.m_SMTPServers) passwords.push_back(server.m_Pass);
  const KnownSecretsInUse inUse(passwords);
  m_App.SendAllLists();
  m_Ui.MessageBox(this, ResFormat(134, {QString::number(count)}));
}
