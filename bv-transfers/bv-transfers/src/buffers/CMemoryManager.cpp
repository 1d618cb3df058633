/*
 * Hands out blocks from one page-aligned pool allocated up front. Only the blocks in use are
 * recorded, in address order; free space is whatever lies between them, so both allocation calls
 * find it by walking that list. No lock is taken here.
 */
#include "buffers/CMemoryManager.h"

#include <cstdlib>
#include <new>

#include "log/LogLine.h"

namespace bv_transfers {

const uint64_t CMemoryManager::kPageBytes;

void CMemoryManager::FreeDeleter::operator()(char* p) const { std::free(p); }

CMemoryManager::CMemoryManager(uint64_t poolSize, uint64_t granularity)
    : m_poolSize(poolSize), m_granularity(granularity == 0 ? 1 : granularity) {
  void* memory = nullptr;
  if (::posix_memalign(&memory, kPageBytes, poolSize == 0 ? 1 : poolSize) != 0) throw std::bad_alloc();
  m_pool.reset(static_cast<char*>(memory));
}

CMemoryManager::~CMemoryManager() = default;

char* CMemoryManager::get(uint64_t n) {
  if (n > m_poolSize) {
    BV_LOG_ERROR("Too big memory block requested. Requested size: "
                 << n << ", full memory pool size: " << m_poolSize);
    return nullptr;
  }
  // Rounds up to whole granules: with a granularity of 4096, 5000 becomes 8192. In a pool of
  // 10000, a request for 9000 becomes 12288 and fails the next check.
  n = (n + m_granularity - 1) / m_granularity * m_granularity;
  if (n > m_poolSize) return nullptr;  // A remainder of the pool only.
  // Walk the gaps in address order: each ends where the next block (or the
  // pool) begins.
  char* gapStart = m_pool.get();
  for (auto it = m_blocks.begin();; ++it) {
    char* gapEnd = (it == m_blocks.end()) ? m_pool.get() + m_poolSize : it->start;
    if (gapEnd > gapStart && static_cast<uint64_t>(gapEnd - gapStart) >= n) {
      // Inserting before the block that ends the gap keeps the list in address order, which the
      // gap walks rely on.
      m_blocks.insert(it, MemoryBlock{gapStart, n});
      return gapStart;
    }
    if (it == m_blocks.end()) return nullptr;
    gapStart = it->start + it->size;
  }
}

char* CMemoryManager::getAsMuchAsPossible(uint64_t& size) {
  char* bestStart = nullptr;
  uint64_t bestLength = 0;
  auto bestPos = m_blocks.end();
  char* gapStart = m_pool.get();
  for (auto it = m_blocks.begin();; ++it) {
    char* gapEnd = (it == m_blocks.end()) ? m_pool.get() + m_poolSize : it->start;
    if (gapEnd > gapStart) {
      const uint64_t length = static_cast<uint64_t>(gapEnd - gapStart);
      if (length > bestLength) {  // Strictly longer: the first of equals wins.
        bestStart = gapStart;
        bestLength = length;
        bestPos = it;
      }
    }
    if (it == m_blocks.end()) break;
    gapStart = it->start + it->size;
  }
  if (bestStart == nullptr) return nullptr;
  // The whole gap is taken without rounding, so this size need not be a multiple of the
  // granularity. When no gap exists, size stays untouched.
  m_blocks.insert(bestPos, MemoryBlock{bestStart, bestLength});
  size = bestLength;
  return bestStart;
}

void CMemoryManager::release(const char* start) {
  if (start == nullptr || m_blocks.empty()) {
    BV_LOG_ERROR("Incorrect block pointer passed to " << "release");
    return;
  }
  for (auto it = m_blocks.begin(); it != m_blocks.end(); ++it) {
    // Only the exact start of a block matches; other pointers are ignored without a log line.
    // Erasing the entry is enough to merge its space with neighbouring gaps.
    if (it->start == start) {
      m_blocks.erase(it);
      return;
    }
  }
}

}  // namespace bv_transfers
