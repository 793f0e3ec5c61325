#pragma once
#include <chrono>
#include <ctime>
#include <functional>

namespace platform {

// Every use of the current time goes through here so tests can fix it.
class Clock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  static TimePoint Now();
  static std::time_t NowT();  // seconds since the epoch
  static std::tm LocalNow();  // local broken-down time of Now()

  // Replaces the time source; an empty function restores the real clock.
  static void SetSource(std::function<TimePoint()> source);
  // Fixes the clock at a moment.
  static void SetFixed(std::time_t t);
  static void Reset();
};

std::tm LocalTime(std::time_t t);

// Monotonic milliseconds, for time-outs and timers.
long long SteadyMillis();

}  // namespace platform
