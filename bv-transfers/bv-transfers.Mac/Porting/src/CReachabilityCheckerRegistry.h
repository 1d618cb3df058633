#ifndef PORTING_CREACHABILITY_CHECKER_REGISTRY_H_
#define PORTING_CREACHABILITY_CHECKER_REGISTRY_H_

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "porting/IReachabilityChecker.h"

namespace bv_transfers {

// The live reachability checkers, in registration order; owns none of them.
// Thread-safe: checkers register on one thread, unregister on another and
// are called back on a third.
class CReachabilityCheckerRegistry {
 public:
  void registerReachabilityChecker(IReachabilityChecker* checker);
  // Removes every entry of `checker`. When a callIfRegistered for it is
  // running on another thread, waits until that call has returned.
  void unregisterReachabilityChecker(IReachabilityChecker* checker);
  bool isRegsiterred(IReachabilityChecker* checker);

  // Runs `call` when `checker` is registered, and keeps it from being
  // unregistered (and so destroyed) until `call` returns. No lock is held
  // while `call` runs. Returns whether it ran.
  bool callIfRegistered(IReachabilityChecker* checker,
                        const std::function<void()>& call);

 private:
  // REQUIRES: m_mtx held.
  bool isRegisteredLocked(IReachabilityChecker* checker) const;
  bool isInCallLocked(IReachabilityChecker* checker) const;

  std::mutex m_mtx;
  std::condition_variable m_cv;
  std::vector<IReachabilityChecker*> m_checkers;  // guarded by m_mtx
  // Calls now running, with their threads; guarded by m_mtx.
  std::vector<std::pair<IReachabilityChecker*, std::thread::id>> m_inCall;
};

}  // namespace bv_transfers

#endif  // PORTING_CREACHABILITY_CHECKER_REGISTRY_H_
