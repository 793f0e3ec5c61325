#pragma once
#include <string>

namespace platform {

// Root of every machine-wide location; TROVANIX_ROOT replaces "/".
std::string RootDir();

// Path of a machine-wide location given relative to the root, e.g.
// MachinePath("var/lib/brivane/registry.xml").
std::string MachinePath(const std::string& relative);

// The common application-data folder, ending in '/'.
std::string CommonAppDataFolder();

// Folder of the running executable, ending in '/'.
std::string ProgramFolder();

}  // namespace platform
