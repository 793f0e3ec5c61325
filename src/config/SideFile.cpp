#include "config/SideFile.h"

#include <cerrno>
#include <ctime>

#include "common/AppCore.h"
#include "common/StrUtil.h"
#include "config/XmlDocument.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "platform/WinError.h"

namespace sidefile {

std::string DataFolderPath(const char* fileName) {
  return Format("%s%s", AppCore().m_strDataFolder.c_str(), fileName);
}

void Log(const std::string& text) { AppCore().WriteOldLogEntry(LOG_RECEIVE, text); }

bool MoveAside(const std::string& path) {
  if (!platform::PathExists(path)) return true;
  std::tm tm = platform::Clock::LocalNow();
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &tm);
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  std::string stem = (dot == std::string::npos || (slash != std::string::npos && dot < slash))
                         ? path
                         : path.substr(0, dot);
  int err = 0;
  std::string target;
  for (int n = 0; n < 100; ++n) {
    target = n == 0 ? Format("%s_backup_%s.xml", stem.c_str(), stamp)
                    : Format("%s_backup_%s_%d.xml", stem.c_str(), stamp, n);
    err = platform::MoveNoReplace(path, target);
    if (err != EEXIST) break;
  }
  if (err) {
    Log(Format("%s cannot be read and cannot be moved aside: ", path.c_str()) + SaveErrorText(err));
    return false;
  }
  Log(Format("%s cannot be read and was moved to %s", path.c_str(), target.c_str()));
  return true;
}

std::string SaveErrorText(int err) {
  return AppCore().m_Util.GetErrorText(platform::ErrnoToWinError(err));
}

bool LoadForReading(xmlfile::XmlDocument& xml, const std::string& path, const char* operation) {
  if (!platform::PathExists(path)) {
    Log(Format("Error : %s not found %s", operation, path.c_str()));
    return false;
  }
  if (!xml.Load(path)) {
    Log(Format("Error on %s", operation) + xml.ParseErrorText());
    MoveAside(path);
    return false;
  }
  return true;
}

bool LoadForUpdate(xmlfile::XmlDocument& xml, const std::string& path, const char* root) {
  if (!platform::PathExists(path)) return true;
  bool loaded = xml.Load(path);
  if (!loaded) Log(Format("Error loading file %s", path.c_str()) + xml.ParseErrorText());
  pugi::xml_node top = xml.DocumentElement();
  if (loaded && top && std::string(top.name()) != root) {
    Log(Format("Error loading file %s: the root element is not %s", path.c_str(), root));
    loaded = false;
  }
  // What could not be read is kept aside instead of being overwritten.
  if (!loaded) {
    if (!MoveAside(path)) return false;
    xml.Clear();
  }
  return true;
}

bool Save(const xmlfile::XmlDocument& xml, const std::string& path) {
  if (int err = xml.Save(path)) {
    Log(SaveErrorText(err));
    // The reason stays the thread's last error for the console to show.
    platform::SetLastWinError(platform::ErrnoToWinError(err));
    return false;
  }
  return true;
}

}  // namespace sidefile
