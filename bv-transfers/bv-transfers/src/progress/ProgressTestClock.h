#ifndef BV_TRANSFERS_PROGRESS_PROGRESS_TEST_CLOCK_H_
#define BV_TRANSFERS_PROGRESS_PROGRESS_TEST_CLOCK_H_

// Test-only: a clock that moves only when told to.

#include <atomic>
#include <cstdint>

#include "progress/IProgressClock.h"

namespace bv_transfers {
namespace progress_test {

class ManualClock : public IProgressClock {
 public:
  // Both clocks move together; the wall clock starts at a fixed date.
  static constexpr int64_t kEpochStartUs = 1700000000123456;

  int64_t monotonicMicroseconds() const override { return m_mono.load(); }
  int64_t epochMicroseconds() const override {
    return kEpochStartUs + m_mono.load();
  }
  void advance(int64_t us) { m_mono.fetch_add(us); }
  int64_t nowEpochMs() const { return epochMicroseconds() / 1000; }

 private:
  // Starts away from 0 so that no reading is mistaken for "never started".
  std::atomic<int64_t> m_mono{987654321};
};

}  // namespace progress_test
}  // namespace bv_transfers

#endif  // BV_TRANSFERS_PROGRESS_PROGRESS_TEST_CLOCK_H_
