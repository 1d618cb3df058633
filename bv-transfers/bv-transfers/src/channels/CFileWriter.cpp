#include "channels/CFileWriter.h"

#include <map>

#include "buffers/CTransferBuffer.h"

namespace bv_transfers {

namespace {

// Writers in use, by path. Entries of writers gone are replaced when the
// path is asked for again.
struct Registry {
  std::mutex mtx;
  std::map<std::string, std::weak_ptr<CFileWriter>> writers;  // GUARDED_BY(mtx)
};

Registry& registry() {
  static Registry* r = new Registry;  // Never destroyed: channels may outlive statics.
  return *r;
}

}  // namespace

void CFileWriter::Ticket::waitBelow(unsigned n) {
  std::unique_lock<std::mutex> lock(m_mtx);
  m_cv.wait(lock, [&] { return m_pending < n; });
}

uint64_t CFileWriter::Ticket::finish(bool& failed) {
  std::unique_lock<std::mutex> lock(m_mtx);
  m_cv.wait(lock, [&] { return m_pending == 0; });
  const uint64_t landed = m_landed;
  failed = m_failed;
  m_landed = 0;
  m_failed = false;
  return landed;
}

bool CFileWriter::Ticket::failed() {
  std::lock_guard<std::mutex> lock(m_mtx);
  return m_failed;
}

std::shared_ptr<CFileWriter> CFileWriter::forPath(const std::string& path) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mtx);
  std::weak_ptr<CFileWriter>& slot = r.writers[path];
  std::shared_ptr<CFileWriter> writer = slot.lock();
  if (!writer) {
    writer.reset(new CFileWriter);
    slot = writer;
  }
  // Drops entries of writers gone, so the map stays as small as the paths
  // in use.
  for (auto it = r.writers.begin(); it != r.writers.end();) {
    if (it->second.expired())
      it = r.writers.erase(it);
    else
      ++it;
  }
  return writer;
}

CFileWriter::CFileWriter() { m_thread = std::thread(&CFileWriter::run, this); }

CFileWriter::~CFileWriter() {
  {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_stop = true;
  }
  m_cv.notify_all();
  // Owners are channels, never the writer's own thread.
  m_thread.join();
}

void CFileWriter::submit(ILocalFile& file, uint64_t position,
                         std::unique_ptr<CTransferBufferRef> buffer, uint64_t length,
                         Ticket& ticket) {
  {
    std::lock_guard<std::mutex> lock(ticket.m_mtx);
    ++ticket.m_pending;
  }
  {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_jobs.push_back(Job{&file, position, std::move(buffer), length, &ticket});
  }
  m_cv.notify_one();
}

void CFileWriter::run() {
  for (;;) {
    Job job{};
    {
      std::unique_lock<std::mutex> lock(m_mtx);
      m_cv.wait(lock, [&] { return m_stop || !m_jobs.empty(); });
      if (m_jobs.empty()) return;  // Stopping, and everything queued is written.
      job = std::move(m_jobs.front());
      m_jobs.pop_front();
    }
    Ticket& ticket = *job.ticket;
    bool ok = !ticket.failed();  // After a failure the ticket's later chunks stay out.
    if (ok) {
      const char* data = job.buffer->get().getRawPointer();
      ok = job.file->Seek(static_cast<long long>(job.position));
      uint64_t done = 0;
      while (ok && done < job.length) {
        const uint64_t want = job.length - done;
        const int piece = want > 0x40000000u ? 0x40000000 : static_cast<int>(want);
        ok = job.file->WriteBuffer(data + done, piece);
        done += static_cast<uint64_t>(piece);
      }
    }
    job.buffer.reset();  // Back to its manager before the channel may go on.
    {
      std::lock_guard<std::mutex> lock(ticket.m_mtx);
      if (ok)
        ticket.m_landed += job.length;
      else
        ticket.m_failed = true;
      --ticket.m_pending;
      // Under the mutex: once it is released a waiter may destroy the ticket.
      ticket.m_cv.notify_all();
    }
  }
}

}  // namespace bv_transfers
