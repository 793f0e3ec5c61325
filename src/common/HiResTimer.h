#pragma once
#include <cstdint>

// Elapsed wall-clock time over the monotonic clock.
class CHiResTimer {
 public:
  CHiResTimer() = default;
  virtual ~CHiResTimer() = default;

  void Start();
  void Stop();
  void Reset() { m_Start = m_Stop = 0; }
  // (stop - start) in seconds; negative when stopped before the start or
  // never stopped.
  float GetElapsedSeconds() const;

 private:
  int64_t m_Start = 0;  // nanoseconds
  int64_t m_Stop = 0;
};
