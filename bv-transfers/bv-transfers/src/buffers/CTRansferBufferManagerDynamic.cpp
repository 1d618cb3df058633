/*
 * Offers half the last reported speed, cut to whole bytes (1000001 gives 500000), or a fixed size
 * while that speed is 0.
 */
#include "buffers/CTRansferBufferManagerDynamic.h"

namespace bv_transfers {

const uint64_t CTRansferBufferManagerDynamic::kInitialBufferSize;

uint64_t CTRansferBufferManagerDynamic::getDesiredBufferSize() {
  const uint64_t speed = getLastTransferSpeed();
  if (speed == 0) return kInitialBufferSize;
  return static_cast<uint64_t>(static_cast<double>(speed) * 0.5);
}

}  // namespace bv_transfers
