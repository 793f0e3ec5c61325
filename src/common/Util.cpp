// Identifiers, checksums, file tests and error texts of the utility object.
#include "common/Util.h"

#include <malloc.h>
#include <unistd.h>
#include <uuid/uuid.h>
#include <zlib.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <pugixml.hpp>
#include <random>

#include "common/StrUtil.h"
#include "common/TextHelpers.h"
#include "platform/Clock.h"
#include "platform/FileOps.h"
#include "platform/WinError.h"

namespace {

// One generator for the process, seeded once, so ids made within one
// second still differ.
uint32_t NextRandom() {
  // The mutex guards the generator, because std::mt19937 keeps internal state that concurrent
  // calls would otherwise advance at the same time.
  static std::mutex mutex;
  // The lambda runs once, at the first call, and C++ runs this static initialization only once
  // even when threads race to it. The seed mixes four random_device draws with the steady clock
  // and the process id.
  static std::mt19937 generator = [] {
    std::random_device device;
    std::seed_seq seed{device(),
                       device(),
                       device(),
                       device(),
                       static_cast<unsigned>(platform::SteadyMillis()),
                       static_cast<unsigned>(::getpid())};
    return std::mt19937(seed);
  }();
  std::lock_guard<std::mutex> lock(mutex);
  return static_cast<uint32_t>(generator());
}

}  // namespace

std::string CUtil::MakeUniqueId() const {
  std::tm tm = platform::Clock::LocalNow();
  // The date counts as year*400 + month*31 + day, which never repeats within a year. Seconds of
  // the day are then added, and unsigned arithmetic keeps the result modulo 2^32.
  uint32_t t = ((static_cast<uint32_t>(tm.tm_year + 1900) * 400u +
                 static_cast<uint32_t>(tm.tm_mon + 1) * 31u + static_cast<uint32_t>(tm.tm_mday)) *
                86400u) +
               static_cast<uint32_t>(tm.tm_hour) * 3600u + static_cast<uint32_t>(tm.tm_min) * 60u +
               static_cast<uint32_t>(tm.tm_sec);
  uint32_t r1 = NextRandom(), r2 = NextRandom(), r3 = NextRandom();
  // After the time, the three draws appear in reverse order of drawing, each as eight hex digits.
  return Format("%08X%08X%08X%08X", t, r3, r2, r1);
}

std::string CUtil::NewGuidString() const { return NewGuidText(); }

std::string NewGuidText() {
  uuid_t id;
  uuid_generate_random(id);
  // This holds the 36 characters of the 8-4-4-4-12 form plus the terminator that
  // uuid_unparse_lower writes.
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

uint32_t CUtil::CRC32(const void* data, size_t count) const {
  // This is zlib's start value for an empty input. With count zero it is returned as is, and
  // `data` is never read.
  uLong crc = crc32_z(0L, Z_NULL, 0);
  if (count) crc = crc32_z(crc, static_cast<const Bytef*>(data), count);
  return static_cast<uint32_t>(crc);
}

bool CUtil::FileExists(const std::string& path) const {
  return platform::FindFirstFile(path).has_value();
}

bool CUtil::FileExistsWithSize(const std::string& path, long long size, int compare) const {
  const std::optional<long long> found = platform::FindFirstFile(path);
  if (!found) return false;
  // With compare zero, any match counts whatever its size. Otherwise the size FindFirstFile
  // reports must equal `size`.
  return !compare || *found == size;
}

// The second argument is ignored.
bool CUtil::DirectoryExists(const std::string& path, const std::string&) const {
  return platform::IsEnterableDirectory(path);
}

std::string CUtil::GetFileVersion(const std::string& path) const {
  // Both paths are resolved to canonical form, so a symbolic link or relative path to the running
  // executable still compares equal. A path that cannot be resolved answers empty.
  const std::string self = platform::RealPath("/proc/self/exe");
  const std::string other = platform::RealPath(path);
  if (self.empty() || other.empty()) return std::string();
  return self == other ? std::string(TROVANIX_VERSION) : std::string();
}

// With pad 0, malloc_trim keeps no extra free space at the top of the heap.
int CUtil::TrimWorkingSet() const { return ::malloc_trim(0); }

std::string CUtil::GetErrorText(unsigned code) const {
  std::string message = TrimWhite(platform::WinErrorMessage(code));
  // A message beginning with "Unknown error" counts as no message. On a shorter message, compare
  // checks the whole message, so it does not match.
  if (message.empty() || message.compare(0, 13, "Unknown error") == 0) return std::string();
  // For example, code 5 with message M gives "5 :M".
  return TrimWhite(Format("%u :%s", code, message.c_str()));
}

std::string CUtil::FormatXmlParseError(const XmlParseErrorInfo& error) {
  return Format("XML Error: Code = 0x%lx Source = Line : %ld; Char : %ld Description = %s\n",
                error.code, error.line, error.linepos, error.reason.c_str());
}

std::string CUtil::FormatXmlParseError(const pugi::xml_parse_result& result,
                                       const std::string& source) {
  XmlParseErrorInfo info;
  info.code = static_cast<unsigned long>(result.status);
  info.reason = result.description();
  info.line = 1;
  info.linepos = 1;
  // A negative offset counts as 0, and an offset past the end is cut to the source size, so the
  // scan stays inside `source`.
  size_t end = result.offset < 0 ? 0 : static_cast<size_t>(result.offset);
  if (end > source.size()) end = source.size();
  for (size_t i = 0; i < end; ++i) {
    if (source[i] == '\n') {
      ++info.line;
      info.linepos = 1;
    } else {
      ++info.linepos;
    }
  }
  return FormatXmlParseError(info);
}

std::string CUtil::FormatComError(long code, const std::string& source,
                                  const std::string& description) const {
  // Going through uint32_t shows a negative code as its 32-bit pattern, so -1 prints as ffffffff.
  auto value = static_cast<unsigned long>(static_cast<uint32_t>(code));
  std::string meaning = TrimWhite(platform::WinErrorMessage(static_cast<unsigned>(value)));
  if (meaning.empty() || meaning.compare(0, 13, "Unknown error") == 0)
    meaning = Format("Unknown error 0x%0lX", value);
  return Format("Error Code = %08lx, Code meaning = %s\n\tSource = %s\n\tDescription = %s\n", value,
                meaning.c_str(), source.c_str(), description.c_str());
}

std::string CUtil::NowString() const {
  std::tm tm = platform::Clock::LocalNow();
  char buf[64];
  std::strftime(buf, sizeof buf, "%d/%m/%Y %H:%M:%S", &tm);
  return buf;
}
