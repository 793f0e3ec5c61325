#pragma once
#include <map>
#include <string>

#include "peers/MailParse.h"
#include "peers/Process.h"

namespace ziptest {

// Entries of a ZIP file as an independent reader (Python's zipfile) sees
// them, after it has checked every entry's CRC: name -> bytes. `ok` is
// false when the file is missing or not a sound archive.
inline std::map<std::string, std::string> ReadZip(const std::string& path, bool* ok = nullptr) {
  static const char kScript[] =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "if z.testzip() is not None: sys.exit(3)\n"
      "for i in z.infolist():\n"
      "    sys.stdout.write(i.filename + '\\0' + z.read(i).hex() + '\\n')\n";
  std::string out;
  const int rc = peers::Run({"/usr/bin/python3", "-c", kScript, path}, &out, 60000);
  std::map<std::string, std::string> entries;
  if (ok) *ok = rc == 0;
  if (rc != 0) return entries;
  size_t pos = 0;
  while (pos < out.size()) {
    const size_t nul = out.find('\0', pos);
    const size_t end = out.find('\n', nul);
    if (nul == std::string::npos || end == std::string::npos) break;
    entries[out.substr(pos, nul - pos)] = peers::FromHex(out.substr(nul + 1, end - nul - 1));
    pos = end + 1;
  }
  return entries;
}

}  // namespace ziptest
