#pragma once
// Date functions of the text module: Julian day numbers of the Gregorian
// calendar, RFC 822 zones, month and weekday names.

struct CalendarDate {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
};

struct DateAndTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
};

long DateToJulianDay(int year, int month, int day);
CalendarDate JulianDayToDate(long julianDay);
void JulianDayToDayMonthYear(long julianDay, int& day, int& month, int& year);

// Moves `time` to universal time by the RFC 822 zone: "EST" +5, "EDT" +4,
// "CST" +6, "CDT" +5, "MST" +7, "MDT" +6, "PST" +8, "PDT" +7, "A" +1,
// "M" +12, "N" -1, "Y" -12 hours (letter case ignored); a sign and four
// digits moves it against the sign by those hours and minutes; any other
// zone leaves it alone. A change of day goes through the Julian day.
void ToUniversalTime(DateAndTime& time, const char* zone);

// "JAN" to "DEC" -> 1 to 12 and "SUN" to "SAT" -> 0 to 6, by the first three
// letters in any case; false (and `value` unchanged) for anything else.
bool MonthFromName(const char* name, int& value);
bool WeekdayFromName(const char* name, int& value);
