/*
 * One thread sleeps until the earliest deadline in a time-ordered map, which schedule and
 * cancelLatest change under the mutex; it looks at the map afresh after each wake-up, so an early
 * one costs only another look.
 */
#include "app/CloseWatchdog.h"

namespace brivane {

CloseWatchdog::CloseWatchdog(std::function<void()> fire) : m_fire(std::move(fire)), m_thread([this] { run(); }) {}

CloseWatchdog::~CloseWatchdog() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  m_thread.join();
}

void CloseWatchdog::schedule(int delayMs) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_deadlines.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs), ++m_latest);
  }
  m_wake.notify_all();
}

void CloseWatchdog::cancelLatest() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_deadlines.begin(); it != m_deadlines.end(); ++it) {
    // An id that has fired is no longer in the map, so nothing is removed.
    if (it->second == m_latest) {
      m_deadlines.erase(it);
      break;
    }
  }
}

void CloseWatchdog::run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_stopping) {
    if (m_deadlines.empty()) {
      m_wake.wait(lock);
      continue;
    }
    auto first = m_deadlines.begin();
    // A copy: the entry may be cancelled while this thread waits.
    const std::chrono::steady_clock::time_point due = first->first;
    if (std::chrono::steady_clock::now() < due) {
      m_wake.wait_until(lock, due);
      continue;
    }
    // Erased before the unlock, so it fires once; unlocked, fire may call schedule without a
    // deadlock.
    m_deadlines.erase(first);
    lock.unlock();
    m_fire();
    lock.lock();
  }
}

}  // namespace brivane
