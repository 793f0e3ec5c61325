/*
 * Round-trips calendar dates through Julian day numbers in both directions. It also checks
 * ToUniversalTime for zone abbreviations, military letters and numeric offsets, and it checks the
 * month and weekday name lookups. Each table row is one case, reported by its key on failure.
 */
#include "common/DateCalc.h"

#include <gtest/gtest.h>

#include <vector>

TEST(DateCalc, JulianDaysZonesAndNames) {
  struct Day {
    int year, month, day;
    long julian;
  } days[] = {
      {2000, 1, 1, 2451545}, {1970, 1, 1, 2440588},   {2000, 2, 29, 2451604},
      {1900, 3, 1, 2415080}, {2024, 12, 31, 2460676},
  };
  for (const auto& d : days) {
    EXPECT_EQ(DateToJulianDay(d.year, d.month, d.day), d.julian) << d.year;
    CalendarDate date = JulianDayToDate(d.julian);
    EXPECT_EQ(date.year, d.year);
    EXPECT_EQ(date.month, d.month);
    EXPECT_EQ(date.day, d.day);
    int day = 0, month = 0, year = 0;
    JulianDayToDayMonthYear(d.julian, day, month, year);
    EXPECT_EQ(day * 10000 + month * 100, d.day * 10000 + d.month * 100);
    EXPECT_EQ(year, d.year);
  }

  // EST adds five hours and crosses midnight, and lower-case pdt is accepted. Y moves back twelve
  // hours into 29 February of the leap year, N and +0230 move back across the year end, and -0945
  // adds 9:45 across it. GMT and the two-digit +02 leave the time unchanged.
  struct Zone {
    const char* zone;
    DateAndTime in, out;
  } zones[] = {
      {"EST", {2024, 3, 10, 21, 30, 5}, {2024, 3, 11, 2, 30, 5}},
      {"pdt", {2024, 3, 10, 12, 0, 0}, {2024, 3, 10, 19, 0, 0}},
      {"Y", {2024, 3, 1, 6, 0, 0}, {2024, 2, 29, 18, 0, 0}},
      {"N", {2024, 1, 1, 0, 15, 0}, {2023, 12, 31, 23, 15, 0}},
      {"+0230", {2024, 1, 1, 1, 0, 0}, {2023, 12, 31, 22, 30, 0}},
      {"-0945", {2024, 12, 31, 20, 30, 0}, {2025, 1, 1, 6, 15, 0}},
      {"GMT", {2024, 5, 5, 5, 5, 5}, {2024, 5, 5, 5, 5, 5}},
      {"+02", {2024, 5, 5, 5, 5, 5}, {2024, 5, 5, 5, 5, 5}},
  };
  for (const auto& z : zones) {
    DateAndTime t = z.in;
    ToUniversalTime(t, z.zone);
    EXPECT_EQ((std::vector<int>{t.year, t.month, t.day, t.hour, t.minute, t.second}),
              (std::vector<int>{z.out.year, z.out.month, z.out.day, z.out.hour, z.out.minute,
                                z.out.second}))
        << z.zone;
  }

  struct Name {
    const char* name;
    bool month;  // else weekday
    bool found;
    int value;
  } names[] = {
      {"Jan", true, true, 1},       {"DECEMBER", true, true, 12}, {"sep", true, true, 9},
      {"Ja", true, false, 0},       {"Foo", true, false, 0},      {"SUN", false, true, 0},
      {"saturday", false, true, 6}, {"Tu", false, false, 0},      {"Jan", false, false, 0},
  };
  // Month names match on three or more letters of either case, and Sunday is weekday 0. A month
  // name is no weekday, and a failed lookup leaves value at its -7 sentinel.
  for (const auto& n : names) {
    int value = -7;
    EXPECT_EQ(n.month ? MonthFromName(n.name, value) : WeekdayFromName(n.name, value), n.found)
        << n.name;
    EXPECT_EQ(value, n.found ? n.value : -7) << n.name;
  }
}
