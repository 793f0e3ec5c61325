/*
 * Gregorian calendar arithmetic through Julian day numbers, plus parsing helpers for mail-header
 * dates. ToUniversalTime reads a zone, named or numeric, and adds its offset in minutes. It splits
 * the total into days and time of day by floor division, and on a change of day converts the date
 * to a Julian day, adds the days and converts back. Month and weekday names are matched by their
 * first three letters against fixed tables.
 */
#include "common/DateCalc.h"

#include <cstring>
#include <string>

#include "common/StrUtil.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Index of the first three letters of `name` in `names`, or -1.
int IndexOfPrefix(const char* name, const char* const* names, int count) {
  // Names shorter than three characters never match; longer ones match by their first three, so
  // 'January' gives 0.
  if (!name || strnlen(name, 3) < 3) return -1;
  const std::string prefix(name, 3);
  for (int i = 0; i < count; ++i)
    if (EqualsNoCase(prefix, names[i])) return i;
  return -1;
}

// Hours to add for a zone name, or false when the name is none of them.
bool ZoneHours(const char* zone, int& hours) {
  static const struct {
    const char* name;
    int hours;
  } kZones[] = {{"EST", 5}, {"EDT", 4}, {"CST", 6}, {"CDT", 5}, {"MST", 7}, {"MDT", 6},
                {"PST", 8}, {"PDT", 7}, {"A", 1},   {"M", 12},  {"N", -1},  {"Y", -12}};
  for (const auto& z : kZones)
    if (EqualsNoCase(zone, z.name)) {
      hours = z.hours;
      return true;
    }
  return false;
}

// Rounds toward minus infinity, unlike '/': FloorDiv(-30, 1440) is -1 where -30 / 1440 is 0.
long FloorDiv(long a, long b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

}  // namespace

long DateToJulianDay(int year, int month, int day) {
  // a is 1 for January and February, which counts them as months 11 and 12 of the previous year so
  // that the leap day falls at the end. Example: 2000-01-01 gives a 1, y 6799, m 10 and day number
  // 2451545.
  const long a = (14 - month) / 12;
  const long y = year + 4800L - a;
  const long m = month + 12 * a - 3;
  return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

CalendarDate JulianDayToDate(long julianDay) {
  // The inverse of DateToJulianDay: 2451545 gives 2000-01-01.
  const long a = julianDay + 32044;
  const long b = (4 * a + 3) / 146097;
  const long c = a - 146097 * b / 4;
  const long d = (4 * c + 3) / 1461;
  const long e = c - 1461 * d / 4;
  const long m = (5 * e + 2) / 153;
  CalendarDate date;
  date.day = static_cast<int>(e - (153 * m + 2) / 5 + 1);
  date.month = static_cast<int>(m + 3 - 12 * (m / 10));
  date.year = static_cast<int>(100 * b + d - 4800 + m / 10);
  return date;
}

void JulianDayToDayMonthYear(long julianDay, int& day, int& month, int& year) {
  const CalendarDate date = JulianDayToDate(julianDay);
  day = date.day, month = date.month, year = date.year;
}

void ToUniversalTime(DateAndTime& time, const char* zone) {
  if (!zone) return;
  long minutes = 0;
  int hours = 0;
  if (ZoneHours(zone, hours)) {
    minutes = hours * 60L;
  } else if ((zone[0] == '+' || zone[0] == '-') && std::strlen(zone) == 5 && IsDigit(zone[1]) &&
             IsDigit(zone[2]) && IsDigit(zone[3]) && IsDigit(zone[4])) {
    const long offset =
        ((zone[1] - '0') * 10 + (zone[2] - '0')) * 60L + (zone[3] - '0') * 10 + (zone[4] - '0');
    // A '+' zone is ahead of universal time, so its offset is subtracted: '+0130' gives -90
    // minutes.
    minutes = zone[0] == '+' ? -offset : offset;
  } else {
    return;
  }
  const long total = time.hour * 60L + time.minute + minutes;
  // Example: 00:30 with '+0100' gives total -30, days -1 and inDay 1410, so 23:30 on the previous
  // day. Seconds are left unchanged.
  const long days = FloorDiv(total, 1440);
  const long inDay = total - days * 1440;
  time.hour = static_cast<int>(inDay / 60);
  time.minute = static_cast<int>(inDay % 60);
  if (days != 0) {
    const long julianDay = DateToJulianDay(time.year, time.month, time.day) + days;
    const CalendarDate date = JulianDayToDate(julianDay);
    time.year = date.year, time.month = date.month, time.day = date.day;
  }
}

bool MonthFromName(const char* name, int& value) {
  static const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                        "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  const int i = IndexOfPrefix(name, kMonths, 12);
  if (i < 0) return false;
  value = i + 1;
  return true;
}

bool WeekdayFromName(const char* name, int& value) {
  static const char* const kDays[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
  const int i = IndexOfPrefix(name, kDays, 7);
  if (i < 0) return false;
  value = i;
  return true;
}
