/*
 * Tracks how far a borrowed memory window is filled: a writer takes the tail pointer, writes
 * there, then commits, which moves the tail forward.
 */
#include "buffers/CTransferBuffer.h"

#include <string>

namespace bv_transfers {

CTransferBuffer::CBufferOverflowException::CBufferOverflowException(
    uint64_t bufferSize, uint64_t committedSize)
    : std::runtime_error("Buffer overflow. Actual buffer size: " +
                         std::to_string(bufferSize) +
                         ", committed size: " + std::to_string(committedSize)) {}

CTransferBuffer::CTransferBuffer(char* rawPointer, uint64_t size)
    : m_rawPointer(rawPointer), m_size(size), m_commitedDataSize(0) {}

char* CTransferBuffer::getPointerForWriting(uint64_t& free) {
  // free is left unchanged here, so callers must test the pointer before using it.
  if (m_commitedDataSize == m_size) return nullptr;
  free = m_size - m_commitedDataSize;
  return m_rawPointer + m_commitedDataSize;
}

void CTransferBuffer::commitData(uint64_t n) {
  // The subtraction cannot wrap, since the committed size never exceeds m_size; adding n first
  // could overflow.
  if (n > m_size - m_commitedDataSize) {
    // Reported as the size the commit would have reached.
    throw CBufferOverflowException(m_size, m_commitedDataSize + n);
  }
  m_commitedDataSize += n;
}

}  // namespace bv_transfers
