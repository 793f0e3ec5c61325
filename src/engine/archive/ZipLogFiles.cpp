#include "common/StrUtil.h"
#include "engine/app/TrovanixApp.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"

void CTrovanixApp::ZipLogFiles() {
  bvArchive::CArchiveManager manager(*this);
  const std::tm tm = platform::Clock::LocalNow();
  char date[32];
  std::strftime(date, sizeof date, "%Y_%m_%d", &tm);

  std::string folder = m_Config.LogArchivingFolderPath();
  if (!m_Util.DirectoryExists(folder)) platform::MakeDir(folder);
  if (!folder.empty() && folder.back() != '/') folder += '/';

  std::string name = Format("%sTrovanix_Logs_%s.zip", folder.c_str(), date);
  for (int n = 1; m_Util.FileExists(name); ++n)
    name = Format("%sTrovanix_Logs_%s_%d.zip", folder.c_str(), date, n);

  if (!manager.Open(name)) return;
  manager.AddFolder(LogsFolder(), "log", true);
  manager.Close();
  if (manager.LastCloseOk() && platform::IsRegularFile(name))
    WriteOldLogEntry(LOG_ZIP, Format("Logs Archive created %s", name.c_str()));
}
