#ifndef BV_TRANSFERS_PROGRESS_CPROGRESS_STOPWATCH_H_
#define BV_TRANSFERS_PROGRESS_CPROGRESS_STOPWATCH_H_

#include <cstdint>

#include "progress/IProgressClock.h"

namespace bv_transfers {

// Poco::Stopwatch semantics (microseconds) over an IProgressClock, so that
// tests can drive time. Not locked: the owner serialises every call.
class CProgressStopwatch {
 public:
  // clock is not owned and must outlive the stopwatch.
  explicit CProgressStopwatch(const IProgressClock* clock);

  // Starts counting; a running stopwatch keeps its time and runs on.
  void start();
  // Stops counting and keeps the time counted so far.
  void stop();
  // Stops and clears.
  void reset();
  // Clears and starts again.
  void restart();

  // Microseconds counted, including the running stretch.
  int64_t elapsed() const;
  bool isRunning() const { return m_running; }

 private:
  const IProgressClock* m_clock;  // Not owned.
  int64_t m_start = 0;            // Clock reading when last started.
  int64_t m_elapsed = 0;          // Time of the stretches already stopped.
  bool m_running = false;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_PROGRESS_CPROGRESS_STOPWATCH_H_
