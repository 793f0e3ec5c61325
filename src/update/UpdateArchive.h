#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One file of an update archive, read whole.
struct UpdateArchiveFile {
  std::string name;  // relative path with "/" separators
  std::string data;
  bool executable = false;
};

// Reads every file of the ZIP archive at `path`. Fails, reading nothing,
// when an entry would leave the folder it is unpacked into (absolute path,
// "..", backslash, empty component), is a link, or when the files together
// exceed `maxBytes`. `error` says why.
bool ReadUpdateArchive(const std::string& path, uint64_t maxBytes,
                       std::vector<UpdateArchiveFile>& files, std::string& error);
