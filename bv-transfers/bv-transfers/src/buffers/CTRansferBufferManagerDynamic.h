#ifndef BV_TRANSFERS_BUFFERS_CTRANSFER_BUFFER_MANAGER_DYNAMIC_H_
#define BV_TRANSFERS_BUFFERS_CTRANSFER_BUFFER_MANAGER_DYNAMIC_H_

#include <cstdint>

#include "buffers/CTransferBufferManagerBase.h"

namespace bv_transfers {

// Buffers of half a second of the last reported speed, so that fast
// transfers move large chunks and slow ones small chunks.
class CTRansferBufferManagerDynamic : public CTransferBufferManagerBase {
 public:
  static const uint64_t kInitialBufferSize = 51200;  // Before any speed report.

  // Lock-free: getBuffer calls it with the manager's mutex held.
  uint64_t getDesiredBufferSize() override;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_BUFFERS_CTRANSFER_BUFFER_MANAGER_DYNAMIC_H_
