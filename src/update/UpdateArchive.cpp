#include "update/UpdateArchive.h"

#include <sys/stat.h>
#include <zip.h>

#include <memory>

#include "common/StrUtil.h"

namespace {

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

bool ConfinedName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return false;
  const std::string body = name.back() == '/' ? name.substr(0, name.size() - 1) : name;
  for (const std::string& part : SplitString(body, '/'))
    if (part.empty() || part == "." || part == "..") return false;
  return true;
}

}  // namespace

bool ReadUpdateArchive(const std::string& path, uint64_t maxBytes,
                       std::vector<UpdateArchiveFile>& files, std::string& error) {
  files.clear();
  int code = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(
      zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
  if (!archive) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    error = Format("cannot open archive %s: %s", path.c_str(), zip_error_strerror(&ze));
    zip_error_fini(&ze);
    return false;
  }
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  uint64_t totalBytes = 0;
  std::vector<UpdateArchiveFile> out;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    const std::string name = raw ? raw : "";
    if (!ConfinedName(name)) {
      error = Format("archive entry \"%s\" would leave the target folder", name.c_str());
      return false;
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive.get(), static_cast<zip_uint64_t>(i), 0, &opsys,
                                     &attributes);
    const mode_t mode = static_cast<mode_t>(attributes >> 16);
    if (opsys == ZIP_OPSYS_UNIX && S_ISLNK(mode)) {
      error = Format("archive entry \"%s\" is a link", name.c_str());
      return false;
    }
    if (name.back() == '/') continue;  // folders are made for the files in them
    std::unique_ptr<zip_file_t, ZipFileCloser> file(
        zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0));
    if (!file) {
      error =
          Format("cannot read archive entry \"%s\": %s", name.c_str(), zip_strerror(archive.get()));
      return false;
    }
    UpdateArchiveFile f;
    f.name = name;
    f.executable = opsys == ZIP_OPSYS_UNIX && (mode & 0111);
    char buffer[65536];
    for (;;) {
      const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
      if (n < 0) {
        error = Format("cannot read archive entry \"%s\": %s", name.c_str(),
                       zip_file_strerror(file.get()));
        return false;
      }
      if (n == 0) break;
      totalBytes += static_cast<uint64_t>(n);
      if (maxBytes > 0 && totalBytes > maxBytes) {
        error = Format("archive %s unpacks to more than %llu bytes", path.c_str(),
                       static_cast<unsigned long long>(maxBytes));
        return false;
      }
      f.data.append(buffer, static_cast<size_t>(n));
    }
    out.push_back(std::move(f));
  }
  files = std::move(out);
  return true;
}
