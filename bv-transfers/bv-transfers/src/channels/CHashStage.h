#ifndef BV_TRANSFERS_CHANNELS_CHASH_STAGE_H_
#define BV_TRANSFERS_CHANNELS_CHASH_STAGE_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "channels/CMd5Digest.h"

namespace bv_transfers {

// Hashes an upload channel's chunks on a thread of its own, in the order
// they are handed over, while the channel sends them and reads the next:
// the digest is still that of the bytes sent, chunk after chunk.
//
// The bytes handed over must stay unchanged until hashed() passes their
// number. Threads: submit and the waits run on the channel thread; the
// digest is touched by the stage's thread only from the first submit until
// drain returns, and by the owner only outside that time. m_mtx guards the
// queue and the counts.
class CHashStage {
 public:
  // digest: not owned; must outlive the stage.
  explicit CHashStage(CMd5Digest& digest);
  ~CHashStage();  // Hashes what is queued, then joins.

  // Queues length bytes at data; returns the chunk's number (from 1).
  uint64_t submit(const char* data, uint64_t length);
  // Waits until chunk number n is hashed.
  void waitHashed(uint64_t n);
  // Chunks hashed so far.
  uint64_t hashed();
  // Waits until every chunk handed over is hashed.
  void drain();

 private:
  struct Chunk {
    const char* data;
    uint64_t length;
  };

  CHashStage(const CHashStage&) = delete;
  CHashStage& operator=(const CHashStage&) = delete;

  void run();

  CMd5Digest& m_digest;
  std::mutex m_mtx;
  std::condition_variable m_cv;
  std::deque<Chunk> m_chunks;  // GUARDED_BY(m_mtx)
  uint64_t m_submitted = 0;    // GUARDED_BY(m_mtx)
  uint64_t m_hashed = 0;       // GUARDED_BY(m_mtx)
  bool m_stop = false;         // GUARDED_BY(m_mtx)
  std::thread m_thread;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_CHANNELS_CHASH_STAGE_H_
