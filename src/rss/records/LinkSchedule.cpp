/*
 * Builds a link's refresh task from its stored schedule. It reads the start hour and minute from
 * m_CurrentCheck and anchors start and end to today in local time. It then moves the next run past
 * the current time in steps of the refresh interval, and writes that run back into m_CurrentCheck
 * in the same day:hour:minute form, so the next read starts from it.
 */
#include "rss/records/LinkSchedule.h"

#include <cstdio>
#include <memory>

#include "common/StrUtil.h"
#include "platform/Clock.h"

namespace bvRSSFramework {
namespace {

// tm_isdst of -1 lets mktime decide daylight saving itself; mktime also normalises fields that are
// out of range.
std::time_t LocalTimeOf(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

}  // namespace

void SetupLinkSchedule(CFeedSource& feed, const std::string& destAddress) {
  auto task = std::make_shared<CTaskItem>(7);
  task->m_nReserved1 = 0;
  task->m_nReserved2 = 0;
  task->m_bBusy = 0;
  task->m_Caption = "RSS Link";
  task->m_nReserved4 = 100;
  feed.m_pTaskItem = task;

  const std::string& rate = feed.m_Schedule.m_RefreshRateText;
  // 59 minutes is the step for code 3 and for any unknown code.
  int stepMinutes = 59;
  if (rate == "1") {
    feed.m_RefreshRate = 1;
    stepMinutes = 5;
    task->m_bStepMode = 0;
  } else if (rate == "2") {
    feed.m_RefreshRate = 2;
    stepMinutes = 5;
    task->m_bStepMode = 1;
  } else {
    feed.m_RefreshRate = 3;
    task->m_bStepMode = 1;
  }

  const std::time_t nowT = platform::Clock::NowT();
  const std::tm now = platform::LocalTime(nowT);

  // stepMinutes is always under 60 here, so the preset start is 00:05 or 00:59.
  int hour = stepMinutes / 60;
  int minute = stepMinutes % 60;
  // An empty stored value reads as day 0, hour 0, minute 1, so the start is 00:01.
  const std::string start = feed.m_CurrentCheck.empty() ? "0:00:01" : feed.m_CurrentCheck;
  int day = 0, readHour = hour, readMinute = minute;
  // sscanf leaves fields it cannot read at their presets; the first field is the day of month.
  std::sscanf(start.c_str(), "%d:%d:%d", &day, &readHour, &readMinute);
  // A stored time that is no time of day would be carried into the next
  // day by the calendar; the preset start is kept instead.
  if (readHour >= 0 && readHour <= 23 && readMinute >= 0 && readMinute <= 59) {
    hour = readHour;
    minute = readMinute;
  }

  const int year = now.tm_year + 1900, month = now.tm_mon + 1;
  task->m_StartTime = LocalTimeOf(year, month, now.tm_mday, hour, minute);
  task->m_EndTime = LocalTimeOf(year, month, now.tm_mday, 23, 59);
  task->m_Step = LocalTimeOf(1976, 6, 5, 0, stepMinutes);
  task->m_NextRun = task->m_StartTime;

  const std::tm next = platform::LocalTime(task->m_NextRun);
  // When the start's hour and minute already match now, the next run stays at the start. Otherwise
  // it steps forward until it is past now. For example, a 5-minute step from 00:01 with now at
  // 10:02 passes 10:01 and stops at 10:06.
  if (next.tm_hour != now.tm_hour || next.tm_min != now.tm_min) {
    const int advance = task->m_bStepMode ? stepMinutes : 5;
    while (task->m_NextRun <= nowT) task->m_NextRun += advance * 60;
  }

  const std::tm due = platform::LocalTime(task->m_NextRun);
  feed.m_CurrentCheck = Format("%d:%d:%d", due.tm_mday, due.tm_hour, due.tm_min);
  feed.m_DestAddress = destAddress;
  feed.m_bProcessed = 0;
  feed.m_bChanged = 0;
}

}  // namespace bvRSSFramework
