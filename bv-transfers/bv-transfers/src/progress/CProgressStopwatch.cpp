/*
 * Adds up time over start/stop stretches: m_elapsed holds the closed ones, and while running,
 * elapsed() adds the distance from m_start to the clock's current reading.
 */
#include "progress/CProgressStopwatch.h"

namespace bv_transfers {

CProgressStopwatch::CProgressStopwatch(const IProgressClock* clock)
    : m_clock(clock) {}

void CProgressStopwatch::start() {
  // Moving m_start here would lose the time counted since the first start.
  if (m_running) return;
  m_start = m_clock->monotonicMicroseconds();
  m_running = true;
}

void CProgressStopwatch::stop() {
  if (!m_running) return;
  m_elapsed += m_clock->monotonicMicroseconds() - m_start;
  m_running = false;
}

void CProgressStopwatch::reset() {
  m_elapsed = 0;
  m_running = false;
}

void CProgressStopwatch::restart() {
  m_elapsed = 0;
  m_start = m_clock->monotonicMicroseconds();
  m_running = true;
}

int64_t CProgressStopwatch::elapsed() const {
  if (!m_running) return m_elapsed;
  return m_elapsed + (m_clock->monotonicMicroseconds() - m_start);
}

}  // namespace bv_transfers
