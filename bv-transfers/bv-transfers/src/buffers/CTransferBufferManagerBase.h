#ifndef BV_TRANSFERS_BUFFERS_CTRANSFER_BUFFER_MANAGER_BASE_H_
#define BV_TRANSFERS_BUFFERS_CTRANSFER_BUFFER_MANAGER_BASE_H_

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>

#include <Poco/Mutex.h>
#include <Poco/SharedPtr.h>

#include "buffers/CMemoryManager.h"
#include "buffers/ITransferBufferManager.h"

namespace bv_transfers {

// Buffers carved from one 15 MiB pool, each starting on a page and taking
// whole pages of it (a buffer's size is still what was asked). A released buffer keeps its memory
// and is handed out again for a request within 10 % of its size; its memory
// goes back to the pool only when a later request finds no room, or when the
// whole pool is released.
//
// States: no pool -> allocated (allocateMemoryPool) -> no pool
// (deallocateMemoryPool with every buffer free), or -> release scheduled
// (deallocateMemoryPool with buffers out; nothing is handed out; the last
// releaseBuffer drops the pool, allocateMemoryPool returns to allocated).
//
// Every operation but getLastTransferSpeed runs under m_mtx, which is taken
// after any file, group or channel lock of the caller; only the log's mutex
// is taken inside it.
class CTransferBufferManagerBase : public ITransferBufferManager {
 public:
  static const uint64_t kMemoryPoolSize = 15728640;  // 15 MiB

  CTransferBufferManagerBase();
  ~CTransferBufferManagerBase() override;

  void allocateMemoryPool() override;
  void deallocateMemoryPool() override;
  bool isAllocated() override;
  CTransferBufferRef getBufferRef(uint64_t size) override;
  CTransferBuffer& getBuffer(uint64_t size) override;
  void releaseBuffer(CTransferBuffer& buffer) override;
  void updateTransferSpeed(uint64_t bytesPerSecond) override;

  // Lock-free; may be read while another thread holds m_mtx.
  uint64_t getLastTransferSpeed() const {
    return m_lastTransferSpeed.load(std::memory_order_relaxed);
  }

 private:
  struct BufferDesc {
    BufferDesc(char* memory, uint64_t size) : buffer(memory, size) {}
    CTransferBuffer buffer;
    bool free = true;
  };

  CTransferBufferManagerBase(const CTransferBufferManagerBase&) = delete;
  CTransferBufferManagerBase& operator=(const CTransferBufferManagerBase&) = delete;

  // REQUIRES: m_mtx held.
  bool isAllocatedLocked() const;
  // REQUIRES: m_mtx held.
  bool allBuffersFree() const;
  // REQUIRES: m_mtx held. Drops the buffers and the pool.
  void releasePoolLocked();

  Poco::FastMutex m_mtx;
  // In the order they were made. Entries are removed only while free, so a
  // buffer handed out stays valid until it is released.
  std::list<Poco::SharedPtr<BufferDesc>> m_buffers;  // GUARDED_BY(m_mtx)
  std::unique_ptr<CMemoryManager> m_pool;            // GUARDED_BY(m_mtx)
  // Written under m_mtx, read without it (the dynamic size).
  std::atomic<uint64_t> m_lastTransferSpeed;
  bool m_releaseScheduled;  // GUARDED_BY(m_mtx)
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_BUFFERS_CTRANSFER_BUFFER_MANAGER_BASE_H_
