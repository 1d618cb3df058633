/*
 * Ties a buffer's release to a scope: the constructor only stores its arguments, and the
 * destructor passes the buffer to releaseBuffer.
 */
#include "buffers/CTransferBufferRef.h"

#include "buffers/ITransferBufferManager.h"

namespace bv_transfers {

CTransferBufferRef::CTransferBufferRef(ITransferBufferManager* manager,
                                       CTransferBuffer& buffer)
    : m_manager(manager), m_buffer(buffer) {}

CTransferBufferRef::~CTransferBufferRef() {
  if (m_manager != nullptr) m_manager->releaseBuffer(m_buffer);
}

}  // namespace bv_transfers
