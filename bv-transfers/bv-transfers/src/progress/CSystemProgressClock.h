#ifndef BV_TRANSFERS_PROGRESS_CSYSTEM_PROGRESS_CLOCK_H_
#define BV_TRANSFERS_PROGRESS_CSYSTEM_PROGRESS_CLOCK_H_

#include "progress/IProgressClock.h"

namespace bv_transfers {

// The real clocks: Poco::Clock (monotonic, the one behind Poco::Stopwatch)
// and Poco::Timestamp (wall clock). Stateless.
class CSystemProgressClock : public IProgressClock {
 public:
  // The process-wide instance; never destroyed before the trackers using it.
  static CSystemProgressClock& instance();

  int64_t monotonicMicroseconds() const override;
  int64_t epochMicroseconds() const override;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_PROGRESS_CSYSTEM_PROGRESS_CLOCK_H_
