#ifndef BV_TRANSFERS_PROGRESS_CTRANSFER_PROGRESS_TRACKER_H_
#define BV_TRANSFERS_PROGRESS_CTRANSFER_PROGRESS_TRACKER_H_

#include <atomic>
#include <cstdint>

#include <Poco/Mutex.h>

#include "progress/CProgressStopwatch.h"
#include "progress/IProgressClock.h"

namespace bv_transfers {

// Counts the bytes of one transfer against its total and derives the speed
// and the estimated completion time of its state records.
//
// Speed: the bytes per millisecond of the last closed portion (a window of
// at least 5 s, closed only when data arrives); while there is none, the
// run's bytes over the whole-run stopwatch, which stops while paused so
// pauses do not lower the average.
//
// Locking: m_mtx guards every field. It is always the innermost lock (no
// call leaves the tracker while holding it), so callers may hold any file
// or group mutex. IsStarted and the portion-speed read of
// GetLastTransferSpeed are lock-free (atomics).
class CTransferProgressTracker {
 public:
  // Uses the real clocks.
  CTransferProgressTracker();
  // clock is not owned and must outlive the tracker.
  explicit CTransferProgressTracker(const IProgressClock* clock);

  // Starts the stopwatches that are not running; total 0 keeps the stored
  // total. Opens a portion at the current count; the count is not reset.
  void Start(uint64_t total);
  // Clears both stopwatches and the counts; the total stays.
  void Stop();
  // Stops the whole-run stopwatch (keeping its time) and clears the portion.
  void Pause();
  // Starts the stopwatches again and opens a portion at the current count.
  void Resume();
  bool IsStarted() const;

  // A negative delta rolls bytes back; the count never goes below 0.
  void AddData(int64_t delta);
  void IncreaseTotal(uint64_t n);
  // The total never goes below 0. Opens a portion at the current count; the
  // portion stopwatch runs on.
  void DecreaseTotal(uint64_t n);
  // Takes n bytes off the count (down to 0) and opens a portion there.
  void DecreaseBytesTransfered(uint64_t n);

  // Bytes per second: the last portion's, else GetAverageTransferSpeed.
  uint32_t GetLastTransferSpeed() const;
  // Bytes per second over the whole-run stopwatch; 0 below 1 ms of it.
  uint32_t GetAverageTransferSpeed() const;
  // Milliseconds since the Unix epoch at which the transfer should end;
  // 0 when there is no estimate (no speed, or nothing left).
  uint64_t GetEtaMs() const;

 private:
  CTransferProgressTracker(const CTransferProgressTracker&) = delete;
  CTransferProgressTracker& operator=(const CTransferProgressTracker&) = delete;

  // Closes the open portion once it has lasted 5 s. REQUIRES: m_mtx held.
  void calculateLastPortionTransferSpeed();
  // The whole-run average in bytes per millisecond. REQUIRES: m_mtx held.
  float GetAverageTransferSpeedBytesPerMsNoLock() const;
  // The same in bytes per second. REQUIRES: m_mtx held.
  uint32_t GetAverageTransferSpeedBytesPerSecNoLock() const;

  const IProgressClock* m_clock;  // Not owned.

  mutable Poco::FastMutex m_mtx;
  CProgressStopwatch m_runWatch;      // Guarded by m_mtx.
  CProgressStopwatch m_portionWatch;  // Guarded by m_mtx.
  uint64_t m_total = 0;               // Guarded by m_mtx.
  uint64_t m_transferred = 0;         // Guarded by m_mtx.
  // Bytes per ms of the last closed portion, 0 = none. Written under m_mtx;
  // read without it by GetLastTransferSpeed.
  std::atomic<float> m_portionSpeed{0.0f};
  uint64_t m_portionStart = 0;  // Guarded by m_mtx.
  // Written under m_mtx; read without it by IsStarted.
  std::atomic<bool> m_started{false};
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_PROGRESS_CTRANSFER_PROGRESS_TRACKER_H_
