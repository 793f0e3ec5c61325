/*
 * Shared helpers for the XML side files kept in the data folder: path building, logging to the
 * receive log, loading for reading or for rewriting, and saving. Both loaders call MoveAside when
 * a file exists but cannot be used, so a damaged file is renamed to a stamped backup instead of
 * being overwritten. Save turns the XML layer's errno into a Windows error code for the log text
 * and the thread's last error.
 */
#include "config/SideFile.h"

#include "common/Context.h"
#include "common/StrUtil.h"
#include "common/Util.h"
#include "config/XmlDocument.h"
#include "platform/FileOps.h"
#include "platform/WinError.h"

namespace sidefile {

std::string DataFolderPath(const CContext& context, const char* fileName) {
  // No separator is inserted, so the folder text must already end with its own.
  return Format("%s%s", context.DataFolder().c_str(), fileName);
}

void Log(CContext& context, const std::string& text) {
  context.WriteOldLogEntry(LOG_RECEIVE, text);
}

bool MoveAside(CContext& context, const std::string& path) {
  if (!platform::PathExists(path)) return true;
  std::string target;
  const int err = platform::MoveAsideStamped(path, "backup", ".xml", target);
  if (err) {
    Log(context, Format("%s cannot be read and cannot be moved aside: ", path.c_str()) +
                     SaveErrorText(context, err));
    return false;
  }
  Log(context, Format("%s cannot be read and was moved to %s", path.c_str(), target.c_str()));
  return true;
}

std::string SaveErrorText(const CContext& context, int err) {
  return context.Util().GetErrorText(platform::ErrnoToWinError(err));
}

bool LoadForReading(CContext& context, xmlfile::XmlDocument& xml, const std::string& path,
                    const char* operation) {
  if (!platform::PathExists(path)) {
    Log(context, Format("Error : %s not found %s", operation, path.c_str()));
    return false;
  }
  if (!xml.Load(path)) {
    Log(context, Format("Error on %s", operation) + xml.ParseErrorText());
    // The move's result is not checked, because reading fails either way.
    MoveAside(context, path);
    return false;
  }
  return true;
}

bool LoadForUpdate(CContext& context, xmlfile::XmlDocument& xml, const std::string& path,
                   const char* root) {
  // A missing file leaves the document empty and still succeeds, so the caller builds a fresh one.
  if (!platform::PathExists(path)) return true;
  bool loaded = xml.Load(path);
  if (!loaded) Log(context, Format("Error loading file %s", path.c_str()) + xml.ParseErrorText());
  pugi::xml_node top = xml.DocumentElement();
  // A file that parses but has another root element is handled like an unreadable one.
  if (loaded && top && std::string(top.name()) != root) {
    Log(context, Format("Error loading file %s: the root element is not %s", path.c_str(), root));
    loaded = false;
  }
  // What could not be read is kept aside instead of being overwritten.
  if (!loaded) {
    if (!MoveAside(context, path)) return false;
    xml.Clear();
  }
  return true;
}

bool Save(CContext& context, const xmlfile::XmlDocument& xml, const std::string& path) {
  if (int err = xml.Save(path)) {
    Log(context, SaveErrorText(context, err));
    // The reason stays the thread's last error for the console to show.
    platform::SetLastWinError(platform::ErrnoToWinError(err));
    return false;
  }
  return true;
}

}  // namespace sidefile
