#include "progress/CSystemProgressClock.h"

#include <Poco/Clock.h>
#include <Poco/Timestamp.h>

namespace bv_transfers {

CSystemProgressClock& CSystemProgressClock::instance() {
  // Function-local static: trackers live in objects destroyed before
  // static destruction reaches it, and it holds no state anyway.
  static CSystemProgressClock clock;
  return clock;
}

int64_t CSystemProgressClock::monotonicMicroseconds() const {
  return Poco::Clock().microseconds();
}

int64_t CSystemProgressClock::epochMicroseconds() const {
  return Poco::Timestamp().epochMicroseconds();
}

}  // namespace bv_transfers
