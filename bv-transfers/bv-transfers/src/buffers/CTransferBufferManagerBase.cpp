/*
 * Lends buffers out of one shared memory pool. getBuffer caps the request, then tries in turn a
 * free listed buffer of similar size, a new block, a new block after giving free buffers back, and
 * last the longest gap left. releaseBuffer marks a buffer free and leaves it listed, so the list
 * is both the record of loans and the store for reuse. A pool release that comes while buffers are
 * out is finished by the releaseBuffer call that frees the last one.
 */
#include "buffers/CTransferBufferManagerBase.h"

#include <algorithm>

#include "log/LogLine.h"

namespace bv_transfers {

const uint64_t CTransferBufferManagerBase::kMemoryPoolSize;

CTransferBufferManagerBase::CTransferBufferManagerBase()
    : m_lastTransferSpeed(0), m_releaseScheduled(false) {}

CTransferBufferManagerBase::~CTransferBufferManagerBase() {
  // Waits for an operation still running on another thread; the members go
  // afterwards.
  Poco::FastMutex::ScopedLock lock(m_mtx);
}

void CTransferBufferManagerBase::allocateMemoryPool() {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  // With a pool in place and no release pending, the call changes nothing.
  if (!m_pool) {
    m_pool.reset(new CMemoryManager(kMemoryPoolSize, CMemoryManager::kPageBytes));
  } else if (m_releaseScheduled) {
    m_releaseScheduled = false;  // Keeps the buffers that are out.
  }
}

void CTransferBufferManagerBase::deallocateMemoryPool() {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  if (allBuffersFree()) {
    releasePoolLocked();
    return;
  }
  BV_LOG_WARNING(
      "Buffer Manager: received request for buffer deallocation, but there are "
      "active buffers!");
  m_releaseScheduled = true;
}

bool CTransferBufferManagerBase::isAllocated() {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  return isAllocatedLocked();
}

CTransferBufferRef CTransferBufferManagerBase::getBufferRef(uint64_t size) {
  // No lock here: getBuffer takes m_mtx, and a FastMutex cannot be locked twice by one thread.
  return CTransferBufferRef(this, getBuffer(size));
}

CTransferBuffer& CTransferBufferManagerBase::getBuffer(uint64_t size) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  if (!isAllocatedLocked()) {
    BV_LOG_ERROR("getBuffer" << ": Memory pool does not seem to be allocated!");
    throw CInsufficientMemoryException();
  }

  uint64_t wanted = std::min({size, getDesiredBufferSize(), kMemoryPoolSize});
  // A zero-byte buffer carries nothing, and a zero-byte block would share
  // its address with the next block and make releases ambiguous.
  if (wanted == 0) wanted = 1;

  // Reuse a free buffer within 10 % of the wanted size (strictly less).
  const uint64_t margin = wanted * 10 / 100;
  for (auto& desc : m_buffers) {
    if (!desc->free) continue;
    const uint64_t have = desc->buffer.getSize();
    const uint64_t diff = have > wanted ? have - wanted : wanted - have;
    // The margin is cut to whole bytes, so a wanted size below 10 gives margin 0 and reuses
    // nothing, not even an exact fit. The match may be smaller than wanted: a buffer of 100000
    // serves 109999, as 9999 < 10999.
    if (diff < margin) {
      desc->free = false;
      return desc->buffer;
    }
  }

  uint64_t granted = wanted;
  char* memory = nullptr;
  // Each failed try gives back one free buffer, the earliest made first, so the loop ends at the
  // latest when none is left.
  for (;;) {
    memory = m_pool->get(wanted);
    if (memory != nullptr) break;
    auto firstFree = std::find_if(m_buffers.begin(), m_buffers.end(),
                                  [](const Poco::SharedPtr<BufferDesc>& d) { return d->free; });
    if (firstFree != m_buffers.end()) {
      m_pool->release((*firstFree)->buffer.getRawPointer());
      m_buffers.erase(firstFree);
      continue;
    }
    // No gap fits wanted and gaps are whole pages, so the grant is shorter than wanted: 12288
    // asked with one page left gives 4096.
    memory = m_pool->getAsMuchAsPossible(granted);  // A partial grant.
    if (memory != nullptr) break;
    BV_LOG_ERROR(
        "Buffer Manager: Unable to retrieve at least some memory of the memory "
        "pool, all memory is used up!");
    throw CInsufficientMemoryException();
  }

  Poco::SharedPtr<BufferDesc> desc(new BufferDesc(memory, granted));
  desc->free = false;
  m_buffers.push_back(desc);
  return desc->buffer;
}

void CTransferBufferManagerBase::releaseBuffer(CTransferBuffer& buffer) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  if (m_buffers.empty()) {
    BV_LOG_ERROR("releaseBuffer" << " called, but buffers list is empty!");
    return;
  }
  const char* raw = buffer.getRawPointer();
  // Matching by start address is unambiguous, because listed blocks do not overlap and hold at
  // least one byte.
  auto it = std::find_if(m_buffers.begin(), m_buffers.end(),
                         [raw](const Poco::SharedPtr<BufferDesc>& d) {
                           return d->buffer.getRawPointer() == raw;
                         });
  if (it == m_buffers.end()) {
    BV_LOG_ERROR("Buffer passed to " << "releaseBuffer" << " not found in buffers list!");
    return;
  }
  (*it)->buffer.discardAllData();
  (*it)->free = true;
  // buffer may be gone after this.
  if (m_releaseScheduled && allBuffersFree()) releasePoolLocked();
}

void CTransferBufferManagerBase::updateTransferSpeed(uint64_t bytesPerSecond) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  m_lastTransferSpeed.store(bytesPerSecond, std::memory_order_relaxed);
}

bool CTransferBufferManagerBase::isAllocatedLocked() const {
  return m_pool != nullptr && !m_releaseScheduled;
}

bool CTransferBufferManagerBase::allBuffersFree() const {
  // True for an empty list too, so a pool that has lent nothing is released at once.
  return std::all_of(m_buffers.begin(), m_buffers.end(),
                     [](const Poco::SharedPtr<BufferDesc>& d) { return d->free; });
}

void CTransferBufferManagerBase::releasePoolLocked() {
  // The buffers point into the pool, so they go first.
  m_buffers.clear();
  m_pool.reset();
  m_releaseScheduled = false;
}

}  // namespace bv_transfers
