/*
 * Sorts a configured path into empty, Windows-style, absolute or relative, and turns the last two
 * kinds into a Linux path below the data folder.
 */
#include "platform/ConfiguredPath.h"

namespace platform {

namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

ConfiguredPathKind ClassifyConfiguredPath(const std::string& value) {
  if (value.empty()) return ConfiguredPathKind::Empty;
  // "C:\x", "C:/x", "C:" and the drive-relative "C:x" alike: no Linux
  // folder is meant by them.
  if (value.size() >= 2 && IsAsciiLetter(value[0]) && value[1] == ':')
    return ConfiguredPathKind::Windows;
  // A backslash anywhere counts as Windows, so "Archiv\2008" is refused although it has no drive.
  if (value.find('\\') != std::string::npos) return ConfiguredPathKind::Windows;
  if (value[0] == '/') return ConfiguredPathKind::Absolute;
  return ConfiguredPathKind::Relative;
}

std::string ResolveConfiguredPath(const std::string& value, const std::string& dataFolder) {
  switch (ClassifyConfiguredPath(value)) {
    case ConfiguredPathKind::Absolute: return value;
    case ConfiguredPathKind::Relative:
      // With "/data" and "log" the result is "/data/log"; a folder already ending in '/' gets no
      // second one.
      if (!dataFolder.empty() && dataFolder.back() != '/') return dataFolder + "/" + value;
      return dataFolder + value;
    case ConfiguredPathKind::Empty:
    case ConfiguredPathKind::Windows: break;
  }
  return std::string();
}

}  // namespace platform
