#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "common/StrUtil.h"
#include "common/Util.h"
#include "config/MasterConfig.h"
#include "engine/receive/ReceiveAccount.h"
#include "platform/FileOps.h"
#include "platform/Clock.h"

namespace {

bool AllOf(const std::string& s, bool (*pred)(char)) {
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}

bool IsDecimal(char c) { return c >= '0' && c <= '9'; }
bool IsLowerHex(char c) { return IsDecimal(c) || (c >= 'a' && c <= 'f'); }
bool IsUpperHex(char c) { return IsDecimal(c) || (c >= 'A' && c <= 'F'); }

// "HH:MM..." as today's local time at HH:MM:00; seconds are ignored.
std::time_t TodayAt(const std::string& text, std::time_t now) {
  const size_t colon = text.find(':');
  const int hours = std::atoi(text.substr(0, colon).c_str());
  size_t end = colon + 1;
  while (end < text.size() && IsDecimal(text[end])) ++end;
  const int minutes = std::atoi(text.substr(colon + 1, end - colon - 1).c_str());
  std::tm tm = platform::LocalTime(now);
  tm.tm_hour = hours;
  tm.tm_min = minutes;
  tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

CMailFileGroup::SyncFunction g_sync = nullptr;

int Sync(int fd) {
  if (g_sync) return g_sync(fd);
  return ::fsync(fd) == 0 ? 0 : errno;
}

// A dot name without the ".mail" extension: the send pass never sees a
// file that is still being written. Returns the descriptor or -errno.
int CreateTempMailFile(const std::string& folder, std::string& temp) {
  std::string name = folder + ".recv-XXXXXX";
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  const int fd = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) return -errno;
  temp.assign(buf.data());
  return fd;
}

}  // namespace

bool IsValidLocalId(const std::string& id) {
  if (id.empty()) return false;
  if (id.size() <= 8 && AllOf(id, IsLowerHex)) return true;  // CRC-32; also short UIDs
  if (id.size() == 32 && AllOf(id, IsUpperHex)) return true;  // fresh unique id
  return id.size() <= 10 && AllOf(id, IsDecimal);             // IMAP UID (32 bits)
}

std::string LocalMailPath(const std::string& folder, const std::string& id, const char* ext) {
  if (!IsValidLocalId(id)) return std::string();
  return folder + id + ext;
}

std::string LocalIdFromUidl(const CUtil& util, const std::string& uidl) {
  if (uidl.size() < 3) return util.MakeUniqueId();
  return Format("%x", static_cast<unsigned>(util.CRC32(uidl)));
}

bool IsHeldBackBySizeWindow(const CMasterConfig& config, long long size, std::time_t now) {
  if (!config.m_MailSizeOn) return false;
  if (size < static_cast<long long>(config.m_MailSizeLength) * 1024) return false;
  const std::string& from = config.m_MailSizeFrom;
  const std::string& to = config.m_MailSizeTo;
  if (from.find(':', 1) == std::string::npos || to.find(':', 1) == std::string::npos) return true;
  const std::time_t start = TodayAt(from, now);
  const std::time_t end = TodayAt(to, now);
  return now > start && now < end;
}

int WriteNewMailFile(const std::string& folder, const std::string& path, const std::string& data) {
  std::string temp;
  const int fd = CreateTempMailFile(folder, temp);
  if (fd < 0) return -fd;
  int err = platform::WriteAll(fd, data.data(), data.size());
  if (!err) err = Sync(fd);
  if (::close(fd) != 0 && !err) err = errno;
  if (!err) err = platform::MoveNoReplace(temp, path);
  if (err) ::unlink(temp.c_str());
  return err;
}

void RemoveStaleTemporaryFiles(const std::string& folder) {
  for (const platform::DirEntry& e : platform::ListDirectory(folder))
    if (e.isFile && e.name.compare(0, 6, ".recv-") == 0) ::unlink((folder + e.name).c_str());
}

CMailFileGroup::~CMailFileGroup() { Discard(); }

void CMailFileGroup::SetSyncFunction(SyncFunction sync) { g_sync = sync; }

int CMailFileGroup::Add(const std::string& path, const std::string& data) {
  File file;
  file.path = path;
  file.fd = CreateTempMailFile(folder_, file.temp);
  if (file.fd < 0) return -file.fd;
  const int err = platform::WriteAll(file.fd, data.data(), data.size());
  if (err) {
    ::close(file.fd);
    ::unlink(file.temp.c_str());
    return err;
  }
  // The disk works on this file while the next message arrives.
  platform::StartWriteback(file.fd);
  bytes_ += static_cast<long long>(data.size());
  files_.push_back(std::move(file));
  return 0;
}

bool CMailFileGroup::Holds(const std::string& path) const {
  for (const File& file : files_)
    if (file.path == path) return true;
  return false;
}

std::vector<int> CMailFileGroup::Commit() {
  std::vector<int> results;
  bool moved = false;
  for (File& file : files_) {
    int err = Sync(file.fd);
    if (::close(file.fd) != 0 && !err) err = errno;
    file.fd = -1;
    if (!err) err = platform::MoveNoReplaceUnsynced(file.temp, file.path);
    if (err)
      ::unlink(file.temp.c_str());
    else
      moved = true;
    results.push_back(err);
  }
  if (moved) {
    int err = 0;
    const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
      err = errno;
    } else {
      err = Sync(dir);
      ::close(dir);
    }
    // A name that may not survive a power failure must not stand for a
    // stored message: the server keeps it instead.
    if (err) {
      for (size_t i = 0; i < files_.size(); ++i) {
        if (results[i] == 0) ::unlink(files_[i].path.c_str());
        results[i] = err;
      }
    }
  }
  files_.clear();
  bytes_ = 0;
  return results;
}

void CMailFileGroup::Discard() {
  for (File& file : files_) {
    if (file.fd >= 0) ::close(file.fd);
    ::unlink(file.temp.c_str());
  }
  files_.clear();
  bytes_ = 0;
}
