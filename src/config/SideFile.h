#pragma once
#include <string>

// What the side files of the data folder (scan lists, scheduled deleting,
// RSS links) share.
namespace sidefile {

// The data folder followed by `fileName`.
std::string DataFolderPath(const char* fileName);

// Writes one line into the receive log.
void Log(const std::string& text);

// Moves a side file that cannot be read to "<name>_backup_<time>.xml"
// beside it (never replacing a file), so that the next save does not
// overwrite what it could not read. Logs either way; false when the file
// stays where it is.
bool MoveAside(const std::string& path);

// The utility object's text for an errno value of a failed save.
std::string SaveErrorText(int err);

}  // namespace sidefile
