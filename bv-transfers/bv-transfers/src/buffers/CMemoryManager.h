#ifndef BV_TRANSFERS_BUFFERS_CMEMORY_MANAGER_H_
#define BV_TRANSFERS_BUFFERS_CMEMORY_MANAGER_H_

#include <cstdint>
#include <list>
#include <memory>

namespace bv_transfers {

// A fixed byte pool handed out first-fit in address order. No lock: the
// owning buffer manager serialises every call.
class CMemoryManager {
 public:
  explicit CMemoryManager(uint64_t poolSize);
  ~CMemoryManager();

  // The start of the first free gap of at least n bytes, recorded as one
  // block of n bytes; null when no gap is long enough (logged only when n
  // exceeds the whole pool).
  char* get(uint64_t n);
  // Takes the whole longest free gap (the first of equal ones) and sets size
  // to its length; null when the pool is full.
  char* getAsMuchAsPossible(uint64_t& size);
  // Forgets the block that starts at start; an unknown address is ignored.
  void release(const char* start);

 private:
  struct MemoryBlock {
    char* start;
    uint64_t size;
  };

  CMemoryManager(const CMemoryManager&) = delete;
  CMemoryManager& operator=(const CMemoryManager&) = delete;

  std::unique_ptr<char[]> m_pool;
  uint64_t m_poolSize;
  std::list<MemoryBlock> m_blocks;  // Ascending start addresses.
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_BUFFERS_CMEMORY_MANAGER_H_
