#pragma once
#include <map>
#include <string>
#include <vector>

#include "peers/MailParse.h"
#include "peers/Process.h"

namespace ziptest {

// One ZIP file as an independent reader (Python's zipfile) sees it, after
// it has checked every entry's CRC.
struct ZipContent {
  bool ok = false;  // false when the file is missing or not a sound archive
  std::map<std::string, std::string> entries;  // name -> bytes
};

// Reads several ZIP files with one start of the reader.
inline std::vector<ZipContent> ReadZips(const std::vector<std::string>& paths) {
  static const char kScript[] =
      "import sys, zipfile\n"
      "for path in sys.argv[1:]:\n"
      "    try:\n"
      "        z = zipfile.ZipFile(path)\n"
      "        if z.testzip() is not None: raise ValueError()\n"
      "        entries = [(i.filename, z.read(i).hex()) for i in z.infolist()]\n"
      "    except Exception:\n"
      "        sys.stdout.write('\\1\\n')\n"
      "        continue\n"
      "    for name, data in entries: sys.stdout.write(name + '\\0' + data + '\\n')\n"
      "    sys.stdout.write('\\2\\n')\n";
  std::vector<std::string> args = {"/usr/bin/python3", "-c", kScript};
  args.insert(args.end(), paths.begin(), paths.end());
  std::string out;
  std::vector<ZipContent> result(paths.size());
  if (paths.empty() || peers::Run(args, &out, 60000) != 0) return result;
  size_t pos = 0;
  for (ZipContent& zip : result) {
    ZipContent read;
    for (;;) {
      const size_t end = out.find('\n', pos);
      if (end == std::string::npos) return result;
      const std::string line = out.substr(pos, end - pos);
      pos = end + 1;
      if (line == "\1") break;
      if (line == "\2") {
        read.ok = true;
        break;
      }
      const size_t nul = line.find('\0');
      if (nul == std::string::npos) return result;
      read.entries[line.substr(0, nul)] = peers::FromHex(line.substr(nul + 1));
    }
    zip = std::move(read);
  }
  return result;
}

// The entries of one ZIP file; `ok` is false when the file is missing or
// not a sound archive.
inline std::map<std::string, std::string> ReadZip(const std::string& path, bool* ok = nullptr) {
  ZipContent zip = std::move(ReadZips({path}).front());
  if (ok) *ok = zip.ok;
  return zip.entries;
}

}  // namespace ziptest
