#ifndef BV_TRANSFERS_BUFFERS_CBUFFER_MANAGER_FACTORY_H_
#define BV_TRANSFERS_BUFFERS_CBUFFER_MANAGER_FACTORY_H_

#include <cstdint>

#include "buffers/ITransferBufferManager.h"

namespace bv_transfers {

class CBufferManagerFactory {
 public:
  // A manager with buffers of bufferSize bytes, or with speed-driven sizes
  // when bufferSize is 0. The caller owns it (wraps it in a Poco::SharedPtr).
  static ITransferBufferManager* createBufferManager(uint64_t bufferSize);
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_BUFFERS_CBUFFER_MANAGER_FACTORY_H_
