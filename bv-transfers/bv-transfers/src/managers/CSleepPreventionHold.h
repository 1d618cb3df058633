#ifndef BV_TRANSFERS_MANAGERS_CSLEEP_PREVENTION_HOLD_H_
#define BV_TRANSFERS_MANAGERS_CSLEEP_PREVENTION_HOLD_H_

#include <Poco/Mutex.h>

namespace bv_transfers {

// Whether one manager holds a step of the process-wide sleep-prevention
// count (CSleepPreventerCounterProxy). The count moves only when the hold
// changes, so repeated or unpaired active-transfers reports, a shut-down
// and switching sleep prevention off never leave the count raised or take
// it below what others hold.
//
// Locking: m_mtx, then the counter's mutex; nothing else is called under it.
class CSleepPreventionHold {
 public:
  CSleepPreventionHold() = default;
  // Gives the step back.
  ~CSleepPreventionHold();
  CSleepPreventionHold(const CSleepPreventionHold&) = delete;
  CSleepPreventionHold& operator=(const CSleepPreventionHold&) = delete;

  // Takes (true) or gives back (false) the step. Throws what the counter's
  // creation throws; the hold is then unchanged.
  void set(bool hold);
  // set(false), never throwing.
  void release() noexcept;
  bool held();

 private:
  Poco::FastMutex m_mtx;
  bool m_held = false;  // GUARDED_BY(m_mtx)
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_MANAGERS_CSLEEP_PREVENTION_HOLD_H_
