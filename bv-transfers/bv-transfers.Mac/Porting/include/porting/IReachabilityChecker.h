#ifndef PORTING_IREACHABILITY_CHECKER_H_
#define PORTING_IREACHABILITY_CHECKER_H_

#include <string>

#include <Poco/BasicEvent.h>
#include <Poco/Mutex.h>

#include "porting/PortingExport.h"

namespace bv_transfers {

// Reports whether one host can be reached (true) or not (false).
class PORTING_EXPORT IReachabilityChecker {
 public:
  // Throws on allocation failure, and CReachabilityCheckerMac::
  // CReachabilityCreationFailure when the host cannot be watched.
  // The caller owns the result.
  static IReachabilityChecker* create(const std::string& host);

  virtual void initiateAsyncCheck() = 0;
  // No callback reaches the checker once this has returned.
  virtual ~IReachabilityChecker() {}

  Poco::BasicEvent<bool const, Poco::FastMutex> reachabilityEvent;
};

}  // namespace bv_transfers

#endif  // PORTING_IREACHABILITY_CHECKER_H_
