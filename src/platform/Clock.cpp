/*
 * Keeps one replaceable source of the current time behind a mutex. Now, NowT and LocalNow all
 * derive from it, so SetFixed or SetSource changes every reader at once, and Reset returns to the
 * system clock.
 */
#include "platform/Clock.h"

#include <mutex>

namespace platform {
namespace {
std::mutex g_mutex;
std::function<Clock::TimePoint()>& Source() {
  static std::function<Clock::TimePoint()> source;
  return source;
}
}  // namespace

Clock::TimePoint Clock::Now() {
  // The source is copied under the lock and called outside it, so a slow source holds no one else
  // up.
  std::function<TimePoint()> source;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    source = Source();
  }
  return source ? source() : std::chrono::system_clock::now();
}

std::time_t Clock::NowT() { return std::chrono::system_clock::to_time_t(Now()); }

std::tm Clock::LocalNow() { return LocalTime(NowT()); }

void Clock::SetSource(std::function<TimePoint()> source) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Source() = std::move(source);
}

void Clock::SetFixed(std::time_t t) {
  auto tp = std::chrono::system_clock::from_time_t(t);
  SetSource([tp] { return tp; });
}

void Clock::Reset() { SetSource(nullptr); }

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

long long SteadyMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace platform
