/*
 * Reads a ZIP update archive through libzip from a descriptor that is already open. Open checks
 * every entry's name, rejects Unix links and sums the sizes the archive announces against a cap,
 * then records each file with its executable flag and index. Extract streams one entry in 64 KiB
 * blocks to the caller's writer and counts the bytes actually unpacked against the same cap. That
 * count keeps growing across all Extract calls since the last Open. Extract relies on the handle
 * and cap that a successful Open set; a cap of 0 means no limit.
 */
#include "update/UpdateArchive.h"

#include <sys/stat.h>
#include <zip.h>

#include <memory>

#include "common/StrUtil.h"
#include "common/Util.h"
#include "platform/FileOps.h"
#include "platform/WinError.h"

namespace {

struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Only a trailing slash may mark a folder. Each component must be non-empty and neither "." nor
// "..": "a/b/" passes, while "a//b" fails on its empty middle part.
bool ConfinedName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return false;
  const std::string body = name.back() == '/' ? name.substr(0, name.size() - 1) : name;
  for (const std::string& part : SplitString(body, '/'))
    if (part.empty() || part == "." || part == "..") return false;
  return true;
}

std::string ZipErrorText(int code) {
  zip_error_t ze;
  zip_error_init_with_code(&ze, code);
  std::string text = zip_error_strerror(&ze);
  zip_error_fini(&ze);
  return text;
}

}  // namespace

CUpdateArchive::~CUpdateArchive() {
  // zip_discard drops the archive without writing anything back to it.
  if (m_pZip) zip_discard(m_pZip);
}

bool CUpdateArchive::Open(platform::UniqueFd file, uint64_t maxBytes, std::string& error) {
  m_Files.clear();
  m_nMaxBytes = maxBytes;
  m_nUnpacked = 0;
  // Rewinding lets libzip read from the start, whatever position the descriptor was left at.
  if (!file.ok() || platform::RewindFile(file.get()) != 0) {
    error = "cannot read the archive";
    return false;
  }
  int code = 0;
  m_pZip = zip_fdopen(file.get(), ZIP_CHECKCONS, &code);
  if (!m_pZip) {
    error = "cannot open the archive: " + ZipErrorText(code);
    return false;
  }
  // Released only once zip_fdopen succeeded; on failure the UniqueFd still closes the descriptor.
  file.release();  // libzip owns it now
  const zip_int64_t count = zip_get_num_entries(m_pZip, 0);
  uint64_t announced = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(m_pZip, index, ZIP_FL_ENC_RAW);
    const std::string name = raw ? raw : "";
    if (!ConfinedName(name)) {
      error = Format("archive entry \"%s\" would leave the target folder", name.c_str());
      return false;
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(m_pZip, index, 0, &opsys, &attributes);
    // The Unix mode sits in the upper 16 bits of the external attributes.
    const mode_t mode = static_cast<mode_t>(attributes >> 16);
    if (opsys == ZIP_OPSYS_UNIX && S_ISLNK(mode)) {
      error = Format("archive entry \"%s\" is a link", name.c_str());
      return false;
    }
    if (name.back() == '/') continue;  // folders are made for the files in them
    zip_stat_t st;
    // An entry without a known size adds nothing here; Extract still counts its real bytes.
    if (zip_stat_index(m_pZip, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
      announced += st.size;
    if (maxBytes > 0 && announced > maxBytes) {
      error = Format("the archive unpacks to more than %llu bytes",
                     static_cast<unsigned long long>(maxBytes));
      return false;
    }
    // The file is executable when it is a Unix entry with any of the three execute bits set.
    m_Files.push_back({name, opsys == ZIP_OPSYS_UNIX && (mode & 0111), index});
  }
  return true;
}

bool CUpdateArchive::Extract(const UpdateArchiveFile& file,
                             const std::function<int(const char*, size_t)>& write,
                             std::string& error) {
  std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(m_pZip, file.index, 0));
  if (!entry) {
    error = Format("cannot read archive entry \"%s\": %s", file.name.c_str(), zip_strerror(m_pZip));
    return false;
  }
  char buffer[65536];
  for (;;) {
    const zip_int64_t n = zip_fread(entry.get(), buffer, sizeof buffer);
    if (n < 0) {
      error = Format("cannot read archive entry \"%s\": %s", file.name.c_str(),
                     zip_file_strerror(entry.get()));
      return false;
    }
    if (n == 0) return true;
    // The bytes are counted before the write, so a block that passes the cap is never handed on.
    // With a cap of 100, 90 bytes already unpacked and a 20-byte block, the total reaches 110 and
    // the call fails.
    m_nUnpacked += static_cast<uint64_t>(n);
    if (m_nMaxBytes > 0 && m_nUnpacked > m_nMaxBytes) {
      error = Format("the archive unpacks to more than %llu bytes",
                     static_cast<unsigned long long>(m_nMaxBytes));
      return false;
    }
    if (int err = write(buffer, static_cast<size_t>(n))) {
      error = Format("cannot write \"%s\": %s", file.name.c_str(),
                     m_Util.GetErrorText(platform::ErrnoToWinError(err)).c_str());
      return false;
    }
  }
}
