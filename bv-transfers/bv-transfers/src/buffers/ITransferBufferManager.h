#ifndef BV_TRANSFERS_BUFFERS_ITRANSFER_BUFFER_MANAGER_H_
#define BV_TRANSFERS_BUFFERS_ITRANSFER_BUFFER_MANAGER_H_

#include <cstdint>
#include <stdexcept>

#include "buffers/CSharedPtrDecorator.h"
#include "buffers/CTransferBuffer.h"
#include "buffers/CTransferBufferRef.h"

namespace bv_transfers {

// Hands out one file's transfer buffers from a pool of its own. Shared by
// the file's channels (held as Poco::SharedPtr<ITransferBufferManager>) and
// called from their threads.
class ITransferBufferManager : public CSharedPtrDecorator<ITransferBufferManager> {
 public:
  class CInsufficientMemoryException : public std::runtime_error {
   public:
    CInsufficientMemoryException()
        : std::runtime_error(
              "Unable to allocate memory from memory pool, all memory is used up") {}
  };

  virtual ~ITransferBufferManager() = default;
  virtual void allocateMemoryPool() = 0;
  virtual void deallocateMemoryPool() = 0;
  virtual bool isAllocated() = 0;
  // The buffer from getBuffer, given back when the reference is destroyed.
  virtual CTransferBufferRef getBufferRef(uint64_t size) = 0;
  // At most size bytes, possibly fewer (and up to 10 % more when a free
  // buffer is reused): callers use the buffer's own size. Throws
  // CInsufficientMemoryException.
  virtual CTransferBuffer& getBuffer(uint64_t size) = 0;
  virtual void releaseBuffer(CTransferBuffer& buffer) = 0;
  virtual void updateTransferSpeed(uint64_t bytesPerSecond) = 0;
  virtual uint64_t getDesiredBufferSize() = 0;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_BUFFERS_ITRANSFER_BUFFER_MANAGER_H_
