#pragma once
#include <ctime>
#include <string>
#include <vector>

// The refresh schedule of one RSS link. Created by the RSS links reader and
// shared by every copy of its feed source.
class CTaskItem {
 public:
  explicit CTaskItem(int weekdays);
  virtual ~CTaskItem();

  int m_nReserved1 = 0;  // the schedule set-up writes 0; nothing reads it
  std::time_t m_NextRun = 0;
  // The step length as a time on 5 June 1976 whose hour and minute are the
  // step's hours and minutes.
  std::time_t m_Step = 0;
  std::time_t m_StartTime = 0;
  std::time_t m_EndTime = 0;
  int m_bStepMode = 0;
  int m_nReserved2 = 0;  // the set-up writes 0; nothing reads it
  std::string m_Caption;
  int m_nReserved3 = 0;  // never set, never read
  std::vector<int> m_Weekdays;
  int m_bBusy = 0;
  int m_nReserved4 = 0;  // the set-up writes 100; nothing reads it
};
