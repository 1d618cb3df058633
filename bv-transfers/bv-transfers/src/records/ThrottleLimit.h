#ifndef BV_TRANSFERS_RECORDS_THROTTLE_LIMIT_H_
#define BV_TRANSFERS_RECORDS_THROTTLE_LIMIT_H_

#include <cstdint>
#include <limits>

namespace bv_transfers {

// The engines take the configured speed limit as an unsigned 32-bit value.
// A limit above that range becomes the largest 32-bit value: keeping only the
// low 32 bits would turn a huge limit into a tiny one (or into 0, "no limit").
inline uint32_t throttleForEngine(uint64_t bytesPerSecond) {
  const uint64_t max = std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(bytesPerSecond > max ? max : bytesPerSecond);
}

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_RECORDS_THROTTLE_LIMIT_H_
