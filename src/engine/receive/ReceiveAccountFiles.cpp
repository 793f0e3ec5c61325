#include <cstdlib>

#include "common/StrUtil.h"
#include "common/Util.h"
#include "config/MasterConfig.h"
#include "engine/receive/ReceiveAccount.h"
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
  return platform::WriteNewFile(folder, kReceiveTempPrefix, path, data);
}

void RemoveStaleTemporaryFiles(const std::string& folder) {
  platform::RemoveTempFiles(folder, kReceiveTempPrefix);
}
