/*
 * Passes chunks through a locked queue to one thread that feeds the digest, and numbers them so
 * that callers can wait for a given one. The submitted and hashed counts only grow, and their
 * difference is the work outstanding.
 */
#include "channels/CHashStage.h"

namespace bv_transfers {

CHashStage::CHashStage(CMd5Digest& digest) : m_digest(digest) {
  m_thread = std::thread(&CHashStage::run, this);
}

CHashStage::~CHashStage() {
  {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_stop = true;
  }
  m_cv.notify_all();
  m_thread.join();
}

uint64_t CHashStage::submit(const char* data, uint64_t length) {
  uint64_t n;
  {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_chunks.push_back(Chunk{data, length});
    n = ++m_submitted;
  }
  // One condition variable serves both the hashing thread and the waiters, so all are woken and
  // each rechecks its own condition.
  m_cv.notify_all();
  return n;
}

void CHashStage::waitHashed(uint64_t n) {
  std::unique_lock<std::mutex> lock(m_mtx);
  // The second test ends the wait for a number not yet handed out: with 3 submitted and hashed,
  // waiting for 5 returns at once.
  m_cv.wait(lock, [&] { return m_hashed >= n || m_hashed >= m_submitted; });
}

uint64_t CHashStage::hashed() {
  std::lock_guard<std::mutex> lock(m_mtx);
  return m_hashed;
}

void CHashStage::drain() {
  std::unique_lock<std::mutex> lock(m_mtx);
  m_cv.wait(lock, [&] { return m_hashed == m_submitted; });
}

void CHashStage::run() {
  std::unique_lock<std::mutex> lock(m_mtx);
  for (;;) {
    m_cv.wait(lock, [&] { return m_stop || !m_chunks.empty(); });
    if (m_chunks.empty()) return;  // Stopping, and everything queued is hashed.
    const Chunk chunk = m_chunks.front();
    // Hashing runs unlocked so that submit need not wait for it; the count rises only afterwards,
    // when the bytes are no longer read.
    lock.unlock();
    m_digest.update(chunk.data, static_cast<std::size_t>(chunk.length));
    lock.lock();
    m_chunks.pop_front();
    ++m_hashed;
    m_cv.notify_all();
  }
}

}  // namespace bv_transfers
