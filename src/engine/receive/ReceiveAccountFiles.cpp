#include <cstdlib>

#include "common/StrUtil.h"
#include "common/Util.h"
#include "config/MasterConfig.h"
#include "config/StoredTime.h"
#include "engine/receive/DeletionsPending.h"
#include "engine/receive/ReceiveAccount.h"
#include "platform/Clock.h"
#include "platform/TempFile.h"

namespace {

bool AllOf(const std::string& s, bool (*pred)(char)) {
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}

bool IsDecimal(char c) { return c >= '0' && c <= '9'; }
bool IsLowerHex(char c) { return IsDecimal(c) || (c >= 'a' && c <= 'f'); }
bool IsUpperHex(char c) { return IsDecimal(c) || (c >= 'A' && c <= 'F'); }

// Today's local time at the stored time's hour and minute; seconds are
// ignored.
std::time_t TodayAt(const StoredTimeOfDay& time, std::time_t now) {
  std::tm tm = platform::LocalTime(now);
  tm.tm_hour = time.hour;
  tm.tm_min = time.minute;
  tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

}  // namespace

bool IsValidLocalId(const std::string& id) {
  if (id.empty()) return false;
  if (id.size() <= 8 && AllOf(id, IsLowerHex)) return true;   // CRC-32; also short UIDs
  if (id.size() == 32 && AllOf(id, IsUpperHex)) return true;  // fresh unique id
  return id.size() <= 10 && AllOf(id, IsDecimal);             // IMAP UID (32 bits)
}

std::string LocalMailPath(const std::string& folder, const std::string& id, const char* ext) {
  if (!IsValidLocalId(id)) return std::string();
  return folder + id + ext;
}

std::string LocalIdFromUidl(const CUtil& util, const std::string& uidl) {
  // An id of one character names its mail as a longer one does.
  if (uidl.empty()) return util.MakeUniqueId();
  return Format("%x", static_cast<unsigned>(util.CRC32(uidl)));
}

bool IsHeldBackBySizeWindow(const CMasterConfig& config, long long size, std::time_t now) {
  if (!config.m_MailSizeOn) return false;
  if (size < static_cast<long long>(config.m_MailSizeLength) * 1024) return false;
  StoredTimeOfDay from, to;
  if (!ReadStoredTimeOfDay(config.m_MailSizeFrom, from) ||
      !ReadStoredTimeOfDay(config.m_MailSizeTo, to))
    return true;
  const std::time_t start = TodayAt(from, now);
  const std::time_t end = TodayAt(to, now);
  return now > start && now < end;
}

int WriteNewMailFile(const std::string& folder, const std::string& path, const std::string& data) {
  return platform::WriteNewFile(folder, kReceiveTempPrefix, path, data);
}

void RemoveStaleTemporaryFiles(const std::string& folder) {
  platform::RemoveTempFiles(folder, kReceiveTempPrefix);
  // A session that only appends to the pending record never writes it
  // whole, which would remove these too.
  platform::RemoveTempsOf(folder + kDeletionsPendingFile);
}
