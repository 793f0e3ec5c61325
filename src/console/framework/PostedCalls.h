#pragma once
#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

// Calls a worker thread hands to the main thread (D21): queued under a lock
// and run on the main thread by a timer, each tagged with the run it belongs
// to; a call whose run is no longer the current one is dropped. The lock is
// the whole hand-off, so ThreadSanitizer sees it.
class CPostedCalls {
 public:
  // `current` answers the current run; it is asked on the main thread.
  CPostedCalls(QObject* owner, std::function<int()> current);

  // Any thread.
  void Post(int run, std::function<void()> call);
  // Main thread: the timer runs while a worker may post.
  void Start() { m_timer.start(); }
  // Stops the timer; what is still queued is dropped.
  void Stop();

 private:
  void Drain();

  std::function<int()> m_current;
  QTimer m_timer;
  std::mutex m_lock;
  std::deque<std::pair<int, std::function<void()>>> m_calls;
};
