/*
 * Reads the steady clock in nanoseconds at Start and at Stop; elapsed time is their difference,
 * converted to seconds in double before narrowing to float.
 */
#include "common/HiResTimer.h"

#include <chrono>

namespace {
int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

void CHiResTimer::Start() { m_Start = NowNanos(); }
void CHiResTimer::Stop() { m_Stop = NowNanos(); }

float CHiResTimer::GetElapsedSeconds() const {
  return static_cast<float>(static_cast<double>(m_Stop - m_Start) / 1e9);
}
