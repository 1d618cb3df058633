#ifndef BV_TRANSFERS_BUFFERS_CTRANSFER_BUFFER_MANAGER_STATIC_H_
#define BV_TRANSFERS_BUFFERS_CTRANSFER_BUFFER_MANAGER_STATIC_H_

#include <cstdint>

#include "buffers/CTransferBufferManagerBase.h"

namespace bv_transfers {

// Buffers of one fixed size (or smaller, when less is asked for).
class CTransferBufferManagerStatic : public CTransferBufferManagerBase {
 public:
  explicit CTransferBufferManagerStatic(uint64_t desiredBufferSize)
      : m_desiredBufferSize(desiredBufferSize) {}

  uint64_t getDesiredBufferSize() override { return m_desiredBufferSize; }

 private:
  const uint64_t m_desiredBufferSize;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_BUFFERS_CTRANSFER_BUFFER_MANAGER_STATIC_H_
