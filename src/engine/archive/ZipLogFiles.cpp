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

  // The free name is chosen under the archive's lock: a log archive
  // another writer made is never added to, as its logs are gone.
  std::string name;
  int opened = -1;
  for (int n = 0; opened < 0; ++n) {
    name = n == 0 ? Format("%sTrovanix_Logs_%s.zip", folder.c_str(), date)
                  : Format("%sTrovanix_Logs_%s_%d.zip", folder.c_str(), date, n);
    if (!m_Util.FileExists(name)) opened = manager.Open(name, true);
  }
  if (opened == 0) return;
  manager.AddFolder(LogsFolder(), "log", true);
  manager.Close();
  if (manager.LastCloseOk() && platform::IsRegularFile(name))
    WriteOldLogEntry(LOG_ZIP, Format("Logs Archive created %s", name.c_str()));
}
