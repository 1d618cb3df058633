#ifndef PORTING_CREACHABILITY_CHECKER_MAC_H_
#define PORTING_CREACHABILITY_CHECKER_MAC_H_

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/reachability/NetworkReachability.h"
#include "porting/IReachabilityChecker.h"

namespace bv_transfers {

class CReachabilityCheckerRegistry;

// Reports whether one host can be reached. Answers come on one of three
// threads: the checker's own answer thread (reachable at once), the calling
// thread (could not be scheduled), or the network service's monitor thread
// (each later change). The destructor joins the first and unschedules from
// the last, so no answer reaches the checker once it has returned.
class CReachabilityCheckerMac : public IReachabilityChecker {
 public:
  class CReachabilityCreationFailure : public std::runtime_error {
   public:
    CReachabilityCreationFailure()
        : std::runtime_error(
              "Failed to create system reachability component!") {}
  };

  explicit CReachabilityCheckerMac(const std::string& host);
  ~CReachabilityCheckerMac() override;

  CReachabilityCheckerMac(const CReachabilityCheckerMac&) = delete;
  CReachabilityCheckerMac& operator=(const CReachabilityCheckerMac&) = delete;

  void initiateAsyncCheck() override;

  // The registry of the library's singleton, or null when there is none.
  static CReachabilityCheckerRegistry* getRegistry();

 private:
  static void reachabilityCallback(reachability::Target* target,
                                   reachability::Flags flags, void* info);
  // Joins a previous answer thread, unless it is the calling thread.
  void finishAnswerThread();

  std::unique_ptr<reachability::Target> m_target;  // owned; never null
  bool m_scheduled = false;
  reachability::RunLoop* m_runLoop = nullptr;  // where m_target is scheduled
  std::mutex m_answerMtx;      // guards m_answerThread; never held in a join
  std::thread m_answerThread;  // raises the reachable-at-once answer
};

}  // namespace bv_transfers

#endif  // PORTING_CREACHABILITY_CHECKER_MAC_H_
