#ifndef BV_TRANSFERS_MANAGERS_CTRANSFER_MANAGER_POWER_STATE_H_
#define BV_TRANSFERS_MANAGERS_CTRANSFER_MANAGER_POWER_STATE_H_

#include <memory>

#include <Poco/Condition.h>
#include <Poco/Mutex.h>

#include "porting/IReachabilityChecker.h"

namespace bv_transfers {

// One manager's sleep and wake state, shared by the manager and the tasks
// that destroy answered checkers.
//
// States: idle (no checker, not expecting) -> checking (checker held,
// expecting) on a wake notice; checking -> starting (checker held, not
// expecting, a destroy task pending) on the answer "reachable"; starting
// -> idle when the task has taken the checker. closed is final: set when
// the manager stops its power handling, after which nothing is started.
//
// Locking: mutex is the manager's base mutex. It serialises sleep notices,
// reachability answers and the destroy tasks; startup() and shutdown() run
// under it. A checker's event and delegate locks come before it (an answer
// holds them while it waits for mutex): a checker is never made,
// subscribed, started or destroyed with mutex held.
struct CTransferManagerPowerState {
  Poco::FastMutex mutex;
  std::unique_ptr<IReachabilityChecker> checker;  // GUARDED_BY(mutex)
  bool expectingAnswer = false;                   // GUARDED_BY(mutex)
  bool closed = false;                            // GUARDED_BY(mutex)
  int pendingDestroys = 0;                        // GUARDED_BY(mutex)
  // A wake notice is making or starting a checker (without mutex): no
  // second check starts and the checker is not destroyed meanwhile.
  bool checkStarting = false;  // GUARDED_BY(mutex)
  // Used with mutex: pendingDestroys fell or checkStarting was cleared.
  Poco::Condition changed;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_MANAGERS_CTRANSFER_MANAGER_POWER_STATE_H_
