#pragma once
#include <string>

// A time of day as the main file stores it (the "MailSize" window): the
// hours before the first ":", the minutes after it up to the next non-digit,
// the seconds after a second ":", and an "AM" or "PM" at the end, the
// 12-hour form a Windows installation writes. The receive pass and the
// console read these times through this one parser.
struct StoredTimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// False when the text holds no ":" after its first character, or a time
// outside 00:00:00 to 23:59:59: no time.
bool ReadStoredTimeOfDay(const std::string& text, StoredTimeOfDay& time);
