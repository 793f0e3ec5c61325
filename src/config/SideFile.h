#pragma once
#include <string>

class CContext;

namespace xmlfile {
class XmlDocument;
}

// What the side files of the data folder (scan lists, scheduled deleting,
// RSS links) share. The context gives the data folder and takes the log
// lines.
namespace sidefile {

// The data folder followed by `fileName`.
std::string DataFolderPath(const CContext& context, const char* fileName);

// Writes one line into the receive log.
void Log(CContext& context, const std::string& text);

// Moves a side file that cannot be read to "<name>_backup_<time>.xml"
// beside it (never replacing a file), so that the next save does not
// overwrite what it could not read. Logs either way; false when the file
// stays where it is.
bool MoveAside(CContext& context, const std::string& path);

// The utility object's text for an errno value of a failed save.
std::string SaveErrorText(const CContext& context, int err);

// Reads the side file `path` for the load operation `operation`. False, with
// "Error : <operation> not found <path>" or "Error on <operation><parse
// error>" in the log, when it is missing or cannot be read; a file that
// cannot be read is moved aside.
bool LoadForReading(CContext& context, xmlfile::XmlDocument& xml, const std::string& path,
                    const char* operation);

// Reads the side file `path` that a save is about to update. A missing file
// leaves `xml` empty; one that cannot be read or whose root element is not
// `root` is logged, moved aside and `xml` emptied. False only when such a
// file cannot be moved aside (the save must not overwrite it).
bool LoadForUpdate(CContext& context, xmlfile::XmlDocument& xml, const std::string& path,
                   const char* root);

// Saves `xml` to `path`; a failure is logged with SaveErrorText.
bool Save(CContext& context, const xmlfile::XmlDocument& xml, const std::string& path);

}  // namespace sidefile
