#include "config/StoredTime.h"

#include <algorithm>

#include "common/StrUtil.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The number of the digits from `pos` on (0 when there are none), held at
// 100 when larger: no field of a time is that large. `pos` ends behind
// them.
int Digits(const std::string& text, size_t& pos) {
  int value = 0;
  for (; pos < text.size() && IsDigit(text[pos]); ++pos)
    value = std::min(value * 10 + (text[pos] - '0'), 100);
  return value;
}

}  // namespace

bool ReadStoredTimeOfDay(const std::string& text, StoredTimeOfDay& time) {
  if (text.find(':', 1) == std::string::npos) return false;
  StoredTimeOfDay read;
  // The hours as a C number: blanks and a sign before the digits.
  size_t pos = 0;
  while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r'))) ++pos;
  const bool negative = pos < text.size() && text[pos] == '-';
  if (negative || (pos < text.size() && text[pos] == '+')) ++pos;
  read.hour = Digits(text, pos);
  if (negative) read.hour = -read.hour;
  pos = text.find(':') + 1;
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
  if (read.hour < 0 || read.hour > 23 || read.minute > 59 || read.second > 59) return false;
  time = read;
  return true;
}
