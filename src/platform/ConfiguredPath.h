#pragma once
#include <string>

namespace platform {

// What a folder or file path read from a configuration file stands for on
// this machine. Administrators copy the files of a Windows installation
// over, so a setting may hold "C:\...", "\\server\share" or "Archiv\2008";
// such a value is never used as a Linux path (it would name a file in the
// working folder). The files keep the value as it was, so they can go back.
enum class ConfiguredPathKind {
  Empty,     // nothing configured: the caller's default
  Windows,   // a drive letter and colon at the start, or any backslash (UNC included)
  Absolute,  // "/...": used as it stands
  Relative,  // anything else: below the data folder, never the working folder
};

ConfiguredPathKind ClassifyConfiguredPath(const std::string& value);

// The Linux path of a configured value: an absolute one as it stands, a
// relative one appended to `dataFolder` (which ends in '/'); empty for an
// empty or Windows value, for which the caller takes its default.
std::string ResolveConfiguredPath(const std::string& value, const std::string& dataFolder);

}  // namespace platform
