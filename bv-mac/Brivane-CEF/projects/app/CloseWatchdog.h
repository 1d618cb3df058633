#ifndef BRIVANE_APP_CLOSE_WATCHDOG_H_
#define BRIVANE_APP_CLOSE_WATCHDOG_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace brivane {

// The close watchdog's timer: a thread of its own that runs fire once per
// scheduled deadline. Every deadline fires, except the latest one when it
// was cancelled first. fire runs on the timer thread without the mutex and
// must only post its work elsewhere.
//
// Lock order: m_mutex is a leaf.
class CloseWatchdog {
 public:
  explicit CloseWatchdog(std::function<void()> fire);
  // Stops the thread and waits for it; deadlines not reached never fire.
  ~CloseWatchdog();
  CloseWatchdog(const CloseWatchdog&) = delete;
  CloseWatchdog& operator=(const CloseWatchdog&) = delete;

  void schedule(int delayMs);
  // Cancels the deadline scheduled last, when it has not fired yet.
  void cancelLatest();

 private:
  void run();

  const std::function<void()> m_fire;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  // Deadline -> id; GUARDED_BY(m_mutex).
  std::multimap<std::chrono::steady_clock::time_point, uint64_t> m_deadlines;
  uint64_t m_latest = 0;   // GUARDED_BY(m_mutex)
  bool m_stopping = false; // GUARDED_BY(m_mutex)
  std::thread m_thread;    // last: starts once the rest is made
};

}  // namespace brivane

#endif  // BRIVANE_APP_CLOSE_WATCHDOG_H_
