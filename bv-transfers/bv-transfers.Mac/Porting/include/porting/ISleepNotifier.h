#ifndef PORTING_ISLEEP_NOTIFIER_H_
#define PORTING_ISLEEP_NOTIFIER_H_

#include <Poco/BasicEvent.h>
#include <Poco/Mutex.h>

#include "porting/PortingExport.h"

namespace bv_transfers {

// Tells that the system is going to sleep (true) or has woken up (false).
// Raised on the thread that posts the power message (porting/PowerDriver.h).
class PORTING_EXPORT ISleepNotifier {
 public:
  // Throws on allocation failure. A notifier whose registration failed
  // exists and never reports. The caller owns the result.
  static ISleepNotifier* create();

  virtual ~ISleepNotifier() {}

  Poco::BasicEvent<bool const, Poco::FastMutex> sleepEvent;
};

}  // namespace bv_transfers

#endif  // PORTING_ISLEEP_NOTIFIER_H_
