#ifndef BV_TRANSFERS_CHANNELS_CFILE_WRITER_H_
#define BV_TRANSFERS_CHANNELS_CFILE_WRITER_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "buffers/CTransferBufferRef.h"
#include "porting/ILocalFile.h"

namespace bv_transfers {

// Writes received chunks into a local file on a thread of its own, so that
// a download channel receives its next chunk while the last one is written,
// and the channels of one file never contend for the file system's lock of
// that file: every channel writing into the same path shares one writer.
//
// A channel hands chunks over with a Ticket of its own; the writer writes
// them in the order given and hands each buffer back to its manager before
// it counts the chunk as done. After a chunk of a ticket fails, the later
// chunks of that ticket are not written, so the bytes that landed are always
// a prefix of what was handed over.
//
// Threads: submit and the Ticket's waits run on channel threads; writes on
// the writer's thread. m_mtx guards the queue; a ticket's mutex its counts.
// Lock order: m_mtx is never held while a ticket's mutex is taken.
class CFileWriter {
 public:
  // One channel's chunks in flight.
  class Ticket {
   public:
    // Waits until fewer than n chunks are in flight.
    void waitBelow(unsigned n);
    // Waits until no chunk is in flight, then returns the bytes written
    // since the last reset and whether a write failed; starts counting
    // afresh.
    uint64_t finish(bool& failed);
    bool failed();

   private:
    friend class CFileWriter;
    std::mutex m_mtx;
    std::condition_variable m_cv;
    unsigned m_pending = 0;  // GUARDED_BY(m_mtx)
    uint64_t m_landed = 0;   // GUARDED_BY(m_mtx)
    bool m_failed = false;   // GUARDED_BY(m_mtx)
  };

  // The writer of path, made (and its thread started) when none is in use.
  static std::shared_ptr<CFileWriter> forPath(const std::string& path);

  ~CFileWriter();  // Writes what is queued, then joins.

  // Queues length bytes of buffer for position of file. file (not owned)
  // must stay open, and is touched by no other thread, until the ticket is
  // finished.
  void submit(ILocalFile& file, uint64_t position, std::unique_ptr<CTransferBufferRef> buffer,
              uint64_t length, Ticket& ticket);

 private:
  struct Job {
    ILocalFile* file;
    uint64_t position;
    std::unique_ptr<CTransferBufferRef> buffer;
    uint64_t length;
    Ticket* ticket;
  };

  CFileWriter();
  CFileWriter(const CFileWriter&) = delete;
  CFileWriter& operator=(const CFileWriter&) = delete;

  void run();

  std::mutex m_mtx;
  std::condition_variable m_cv;
  std::deque<Job> m_jobs;  // GUARDED_BY(m_mtx)
  bool m_stop = false;     // GUARDED_BY(m_mtx)
  std::thread m_thread;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_CHANNELS_CFILE_WRITER_H_
