#ifndef BV_TRANSFERS_BUFFERS_CTRANSFER_BUFFER_H_
#define BV_TRANSFERS_BUFFERS_CTRANSFER_BUFFER_H_

#include <cstdint>
#include <stdexcept>

namespace bv_transfers {

// A window of a buffer manager's pool that a channel fills front to back:
// data is committed after it is written, and the uncommitted tail is where
// the next write goes. Does not own its memory.
class CTransferBuffer {
 public:
  class CBufferOverflowException : public std::runtime_error {
   public:
    CBufferOverflowException(uint64_t bufferSize, uint64_t committedSize);
  };

  CTransferBuffer(char* rawPointer, uint64_t size);

  uint64_t getSize() const { return m_size; }
  uint64_t getCommitedDataSize() const { return m_commitedDataSize; }
  char* getRawPointer() const { return m_rawPointer; }

  // Just past the committed data, with the room left in free; null when the
  // buffer is full.
  char* getPointerForWriting(uint64_t& free);
  // Throws CBufferOverflowException when n exceeds the room left.
  void commitData(uint64_t n);
  void discardAllData() { m_commitedDataSize = 0; }

 private:
  char* m_rawPointer;  // Into the pool; not owned.
  uint64_t m_size;
  uint64_t m_commitedDataSize;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_BUFFERS_CTRANSFER_BUFFER_H_
