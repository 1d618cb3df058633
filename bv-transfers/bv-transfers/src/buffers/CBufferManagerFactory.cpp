/*
 * Chooses the buffer manager by size: 0 gives the dynamic one, other values a static one built
 * with that size.
 */
#include "buffers/CBufferManagerFactory.h"

#include "buffers/CTRansferBufferManagerDynamic.h"
#include "buffers/CTransferBufferManagerStatic.h"

namespace bv_transfers {

ITransferBufferManager* CBufferManagerFactory::createBufferManager(uint64_t bufferSize) {
  if (bufferSize != 0) return new CTransferBufferManagerStatic(bufferSize);
  return new CTRansferBufferManagerDynamic();
}

}  // namespace bv_transfers
