/*
 * Queues cross-thread calls under one mutex and drains them on the timer's thread every 20 ms,
 * running only those tagged with the current run.
 */
#include "console/framework/PostedCalls.h"

CPostedCalls::CPostedCalls(QObject* owner, std::function<int()> current)
    : m_current(std::move(current)) {
  m_timer.setInterval(20);
  QObject::connect(&m_timer, &QTimer::timeout, owner, [this] { Drain(); });
}

void CPostedCalls::Post(int run, std::function<void()> call) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_calls.emplace_back(run, std::move(call));
}

void CPostedCalls::Stop() {
  m_timer.stop();
  std::deque<std::pair<int, std::function<void()>>> dropped;
  std::lock_guard<std::mutex> lock(m_lock);
  // The dropped calls are destroyed after the guard releases the lock, because `dropped` is
  // declared before it.
  dropped.swap(m_calls);
}

void CPostedCalls::Drain() {
  std::deque<std::pair<int, std::function<void()>>> calls;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    calls.swap(m_calls);
  }
  // Calls run outside the lock, so one may Post again without deadlock; the current run is asked
  // again for each call.
  for (auto& [run, call] : calls)
    if (run == m_current()) call();
}
