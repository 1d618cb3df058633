#ifndef BV_TRANSFERS_PROGRESS_IPROGRESS_CLOCK_H_
#define BV_TRANSFERS_PROGRESS_IPROGRESS_CLOCK_H_

#include <cstdint>

namespace bv_transfers {

// The time sources of a progress tracker. Production trackers use
// CSystemProgressClock; tests hand in a clock they move by hand.
// Implementations must be safe to call from any thread.
class IProgressClock {
 public:
  virtual ~IProgressClock() = default;

  // Microseconds of a monotonic clock with an arbitrary origin.
  virtual int64_t monotonicMicroseconds() const = 0;
  // Wall-clock microseconds since the Unix epoch.
  virtual int64_t epochMicroseconds() const = 0;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_PROGRESS_IPROGRESS_CLOCK_H_
