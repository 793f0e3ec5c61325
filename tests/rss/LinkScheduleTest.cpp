/*
 * Tests SetupLinkSchedule, which builds a fresh CTaskItem for a feed. The refresh text becomes a
 * code: "1" and "2" step every 5 minutes, and "3", an empty text or an unknown text steps every 59
 * minutes. The start time comes from the hour and minute fields of m_CurrentCheck, or from a
 * preset when they are missing or out of range, and the end is 23:59. m_CurrentCheck is then
 * rewritten as "day:hour:minute" of the first step at or after now. The destination address is set
 * and the processed and changed flags are cleared.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "platform/Clock.h"
#include "rss/records/LinkSchedule.h"

using bvRSSFramework::CFeedSource;
using bvRSSFramework::SetupLinkSchedule;

namespace {

// tm_isdst = -1 lets mktime decide on daylight saving for the fixed day, so the expected times
// match local-time conversions made elsewhere.
std::time_t LocalAt(int hour, int minute, int second = 0) {
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 5;
  tm.tm_mday = 12;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

class LinkSchedule : public ::testing::Test {
 protected:
  void TearDown() override { platform::Clock::Reset(); }
};

}  // namespace

TEST_F(LinkSchedule, NextRunFollowsRefreshCodeAndStoredStart) {
  struct Case {
    const char* rate;
    const char* currentCheck;
    int nowHour, nowMinute;
    int code, stepMode;
    int startHour, startMinute;
    const char* expected;  // CurrentCheck afterwards
  };
  // Worked example: with code 3, steps of 59 minutes from 00:01 run 00:01, 01:00 and so on up to
  // 10:50, which is the first step at or after 10:07:30. With start 04:05 and 5-minute steps, 245
  // + 5k minutes first reaches 10:07:30 at 610, which is 10:10.
  const Case cases[] = {
      {"1", "", 10, 7, 1, 0, 0, 1, "12:10:11"},
      {"2", "", 10, 7, 2, 1, 0, 1, "12:10:11"},
      {"3", "", 10, 7, 3, 1, 0, 1, "12:10:50"},  // 59-minute steps from 00:01
      {"", "", 10, 7, 3, 1, 0, 1, "12:10:50"},
      {"hourly", "", 10, 7, 3, 1, 0, 1, "12:10:50"},
      {"1", "", 0, 1, 1, 0, 0, 1, "12:0:1"},         // now at the start: stays
      {"1", "3:23:30", 10, 7, 1, 0, 23, 30, "12:23:30"},  // start still ahead
      {"1", "3:4", 10, 7, 1, 0, 4, 5, "12:10:10"},   // minute missing: preset 5
      {"1", "abc", 10, 7, 1, 0, 0, 5, "12:10:10"},   // preset 00:05
      {"3", "abc", 10, 7, 3, 1, 0, 59, "12:10:49"},  // preset 00:59
      {"3", "3:25:10", 10, 7, 3, 1, 0, 59, "12:10:49"},  // no time of day
      {"2", "3:9:61", 10, 7, 2, 1, 0, 5, "12:10:10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rate) + " / " + c.currentCheck);
    // Now is always 30 seconds past the given minute, so a step that falls on the current minute
    // is already in the past.
    platform::Clock::SetFixed(LocalAt(c.nowHour, c.nowMinute, 30));
    CFeedSource feed;
    feed.m_Schedule.m_RefreshRateText = c.rate;
    feed.m_CurrentCheck = c.currentCheck;
    feed.m_bProcessed = feed.m_bChanged = 1;
    SetupLinkSchedule(feed, "owner@example.com");

    ASSERT_NE(feed.m_pTaskItem, nullptr);
    EXPECT_EQ(feed.m_RefreshRate, c.code);
    EXPECT_EQ(feed.m_pTaskItem->m_bStepMode, c.stepMode);
    EXPECT_EQ(feed.m_pTaskItem->m_StartTime, LocalAt(c.startHour, c.startMinute));
    EXPECT_EQ(feed.m_pTaskItem->m_EndTime, LocalAt(23, 59));
    EXPECT_EQ(feed.m_CurrentCheck, c.expected);
    EXPECT_EQ(feed.m_DestAddress, "owner@example.com");
    EXPECT_EQ(feed.m_bProcessed + feed.m_bChanged, 0);
  }
}

TEST_F(LinkSchedule, FreshTaskIsIdleAndNamed) {
  platform::Clock::SetFixed(LocalAt(10, 7));
  CFeedSource feed;
  feed.m_Schedule.m_RefreshRateText = "2";
  auto old = std::make_shared<CTaskItem>(7);
  old->m_bBusy = 1;
  feed.m_pTaskItem = old;
  // The old task is marked busy so the test can tell whether it was reused.
  SetupLinkSchedule(feed, "x@example.com");

  const CTaskItem& task = *feed.m_pTaskItem;
  // The old task is replaced by a new object, not reset in place.
  EXPECT_NE(&task, old.get());
  EXPECT_EQ(task.m_bBusy, 0);
  EXPECT_EQ(task.m_Caption, "RSS Link");
  EXPECT_EQ(task.m_nReserved4, 100);
  EXPECT_EQ(task.m_Weekdays.size(), 7u);
  // The step length is read from the local time of day of m_Step, here 0 * 60 + 5 = 5 minutes. The
  // date fields are checked as well.
  const std::tm step = platform::LocalTime(task.m_Step);
  EXPECT_EQ(step.tm_year + 1900, 1976);
  EXPECT_EQ(step.tm_mon + 1, 6);
  EXPECT_EQ(step.tm_mday, 5);
  EXPECT_EQ(step.tm_hour * 60 + step.tm_min, 5);
  EXPECT_EQ(feed.m_Schedule.m_RefreshRateText, "2");  // kept as read
}
