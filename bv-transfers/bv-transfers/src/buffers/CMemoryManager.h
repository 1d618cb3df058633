#ifndef BV_TRANSFERS_BUFFERS_CMEMORY_MANAGER_H_
#define BV_TRANSFERS_BUFFERS_CMEMORY_MANAGER_H_

#include <cstdint>
#include <list>
#include <memory>

namespace bv_transfers {

// A fixed byte pool handed out first-fit in address order. The pool starts
// on a page boundary and every block takes a whole number of granules, so
// with a page-sized granule every block starts on a page too (the kernel
// copies into and out of such buffers fastest). No lock: the owning buffer
// manager serialises every call.
class CMemoryManager {
 public:
  static const uint64_t kPageBytes = 4096;

  // granularity: 1 or more; poolSize should be a multiple of it.
  explicit CMemoryManager(uint64_t poolSize, uint64_t granularity = 1);
  ~CMemoryManager();

  // The start of the first free gap of at least n bytes (rounded up to the
  // granularity), recorded as one block; null when no gap is long enough
  // (logged only when n exceeds the whole pool).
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

  struct FreeDeleter {
    void operator()(char* p) const;
  };

  std::unique_ptr<char, FreeDeleter> m_pool;
  uint64_t m_poolSize;
  uint64_t m_granularity;
  std::list<MemoryBlock> m_blocks;  // Ascending start addresses.
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_BUFFERS_CMEMORY_MANAGER_H_
