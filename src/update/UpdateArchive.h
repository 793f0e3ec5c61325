#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

class CUtil;
struct zip;

// One file of an update archive.
struct UpdateArchiveFile {
  std::string name;  // relative path with "/" separators
  bool executable = false;
  uint64_t index = 0;  // its place in the archive
};

// An update archive read file by file: the files are listed and checked
// when it opens, and each file's bytes are handed on block by block while
// they are unpacked, so an archive is never held in memory.
class CUpdateArchive {
 public:
  // `util` names a failed write.
  explicit CUpdateArchive(const CUtil& util) : m_Util(util) {}
  ~CUpdateArchive();
  CUpdateArchive(const CUpdateArchive&) = delete;
  CUpdateArchive& operator=(const CUpdateArchive&) = delete;

  // Opens the ZIP archive in the open file `file`. Fails when an entry
  // would leave the folder it is unpacked into (absolute path, "..",
  // backslash, empty component), is a link, or when the sizes the archive
  // announces exceed `maxBytes`. `error` says why.
  bool Open(platform::UniqueFd file, uint64_t maxBytes, std::string& error);
  const std::vector<UpdateArchiveFile>& Files() const { return m_Files; }
  // Hands the bytes of `file` to `write` (0 or an errno value) block by
  // block. Fails when a block cannot be read or written, or when the bytes
  // unpacked from the archive so far pass its cap, whatever the archive
  // announced.
  bool Extract(const UpdateArchiveFile& file, const std::function<int(const char*, size_t)>& write,
               std::string& error);

 private:
  const CUtil& m_Util;
  zip* m_pZip = nullptr;
  std::vector<UpdateArchiveFile> m_Files;
  uint64_t m_nMaxBytes = 0;
  uint64_t m_nUnpacked = 0;
};
