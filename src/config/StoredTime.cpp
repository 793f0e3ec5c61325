#include "config/StoredTime.h"

#include <cstdlib>

#include "common/StrUtil.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The number of the digits from `pos` on (0 when there are none); `pos`
// ends behind them.
int Digits(const std::string& text, size_t& pos) {
  const size_t start = pos;
  while (pos < text.size() && IsDigit(text[pos])) ++pos;
  return std::atoi(text.substr(start, pos - start).c_str());
}

}  // namespace

bool ReadStoredTimeOfDay(const std::string& text, StoredTimeOfDay& time) {
  if (text.find(':', 1) == std::string::npos) return false;
  const size_t colon = text.find(':');
  StoredTimeOfDay read;
  read.hour = std::atoi(text.substr(0, colon).c_str());
  size_t pos = colon + 1;
  read.minute = Digits(text, pos);
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    read.second = Digits(text, pos);
  }
  while (pos < text.size() && text[pos] == ' ') ++pos;
  const std::string marker = text.substr(pos);
  const bool pm = EqualsNoCase(marker, "PM");
  if ((pm || EqualsNoCase(marker, "AM")) && read.hour >= 1 && read.hour <= 12)
    read.hour = read.hour % 12 + (pm ? 12 : 0);
  time = read;
  return true;
}
