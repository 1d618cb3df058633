/*
 * Gives a test both ends of a channel: a parent that answers its questions with values the test
 * chose, and listeners on its events. The channel thread writes into these objects while the test
 * thread reads them, so whatever changes is guarded by the object's mutex and handed out as a
 * copy. A typical test builds parent and channel, attaches a listener before starting, waits with
 * a timeout, then checks the recorded events, the database rows and the buffer pool. The listeners
 * keep a plain reference, so the channel has to outlive them.
 */
#ifndef BV_TRANSFERS_CHANNELS_CHANNEL_TEST_SUPPORT_H_
#define BV_TRANSFERS_CHANNELS_CHANNEL_TEST_SUPPORT_H_

// Shared by the channel tests: a small file object that owns nothing but
// answers what channels ask of their parent, and a recorder of a channel's
// events.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <Poco/Delegate.h>
#include <Poco/SharedPtr.h>

#include "buffers/CBufferManagerFactory.h"
#include "buffers/CTransferBuffer.h"
#include "buffers/CTransferBufferManagerBase.h"
#include "buffers/CTransferBufferRef.h"
#include "channels/IDownloadUrlSource.h"
#include "channels/ITransferChannel.h"
#include "channels/ITransferFile.h"
#include "db/CChannelsDbInfo.h"
#include "db/CDatabase.h"
#include "db/CDownloadChannelsDbInfo.h"

namespace bv_transfers {
namespace channel_test {

// The parent file of a test's channels. URLs handed out by
// refreshDownloadUrl come from a queue (the last one repeats).
class TestFile : public ITransferFile, public IDownloadUrlSource {
 public:
  explicit TestFile(const std::string& uid, uint64_t fileSize = 0)
      : m_uid(uid), m_fileSize(fileSize) {}

  // The uid and the size are const members, so their getters need no lock on the channel thread.
  void getUid(std::string& uid) override { uid = m_uid; }
  void getBucketUid(std::string& bucketUid) override { bucketUid = "bucket-" + m_uid; }
  int getGroupId() override { return 7; }
  void getChannelsToTransfer(std::list<Poco::SharedPtr<ITransferChannel>>&) override {}

  // Counts the call before looking at the queue, so failed attempts count too, forced and unforced
  // ones apart. With A and B queued, three calls give A, B and B; with nothing queued, url is
  // emptied and m_refreshError is returned.
  dt_error refreshDownloadUrl(std::string& url, bool force) override {
    std::lock_guard<std::mutex> lock(m_mtx);
    ++(force ? m_forcedRefreshes : m_refreshes);
    if (m_urls.empty()) {
      url.clear();
      return m_refreshError;
    }
    url = m_urls.front();
    // Keeping the last entry lets retries go on without end. A URL added later is handed out only
    // after the kept one has been returned once more.
    if (m_urls.size() > 1) m_urls.pop_front();
    return DT_SUCCESS;
  }
  void setRedirectedFileUrl(const std::string& url) override {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_redirects.push_back(url);
  }
  uint64_t getDownloadFileSize() override { return m_fileSize; }

  void addUrl(const std::string& url) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_urls.push_back(url);
  }
  void setRefreshError(dt_error e) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_refreshError = e;
  }
  int refreshes() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_refreshes;
  }
  int forcedRefreshes() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_forcedRefreshes;
  }
  std::vector<std::string> redirects() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_redirects;
  }
  const std::string& uid() const { return m_uid; }

 private:
  const std::string m_uid;
  const uint64_t m_fileSize;
  std::mutex m_mtx;
  std::deque<std::string> m_urls;
  // Returned only while m_urls is empty. Once addUrl was called the queue never empties again, so
  // this no longer matters.
  dt_error m_refreshError = DT_FAILURE;
  int m_refreshes = 0;
  int m_forcedRefreshes = 0;
  std::vector<std::string> m_redirects;
};

// A parent that is no download file.
class PlainFile : public ITransferFile {
 public:
  void getUid(std::string& uid) override { uid = "plain"; }
  void getBucketUid(std::string& bucketUid) override { bucketUid = "bucket-plain"; }
  int getGroupId() override { return 1; }
  void getChannelsToTransfer(std::list<Poco::SharedPtr<ITransferChannel>>&) override {}
};

// A StateEventData reduced to plain integers, so that a whole recorded sequence can be compared
// with an expected one in a single check.
struct StateSeen {
  uint32_t state;
  uint32_t error;
  bool operator==(const StateSeen& o) const { return state == o.state && error == o.error; }
};

inline std::ostream& operator<<(std::ostream& os, const StateSeen& s) {
  return os << "{" << s.state << ", " << s.error << "}";
}

// Everything a channel reported, in order.
class EventRecorder {
 public:
  explicit EventRecorder(ITransferChannel& channel) : m_channel(channel) {
    // Events fired before this point are missed, so create the recorder before start() to see the
    // whole run.
    channel.stateEvent += Poco::delegate(this, &EventRecorder::onState);
    channel.progressEvent += Poco::delegate(this, &EventRecorder::onProgress);
  }
  ~EventRecorder() {
    // Poco finds the delegate to remove by comparing target object and method, so a newly built
    // one matches the one added in the constructor.
    m_channel.stateEvent -= Poco::delegate(this, &EventRecorder::onState);
    m_channel.progressEvent -= Poco::delegate(this, &EventRecorder::onProgress);
  }

  void onState(const void*, const ITransferChannel::StateEventData& d) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_states.push_back({static_cast<uint32_t>(d.state), static_cast<uint32_t>(d.error)});
    m_cv.notify_all();
  }
  void onProgress(const void*, const long long& delta) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_deltas.push_back(delta);
    m_sum += delta;
    m_cv.notify_all();
  }

  // Waits until a state event with this state was seen (count times).
  bool waitForState(uint32_t state, std::chrono::milliseconds timeout, size_t count = 1) {
    std::unique_lock<std::mutex> lock(m_mtx);
    // Scans the whole history and consumes nothing: after states 0, 3, 0, 2 a wait for state 0
    // with count 2 succeeds at once, and so does the same wait repeated. On timeout the result is
    // the predicate's last value.
    return m_cv.wait_for(lock, timeout, [&] {
      size_t n = 0;
      for (const auto& s : m_states) n += s.state == state ? 1 : 0;
      return n >= count;
    });
  }
  // Waits for one of the final states (completed, failed, cancelled, stopped).
  bool waitForEnd(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mtx);
    // Only the latest state decides: 0, 3 keeps waiting, 0, 3, 0, 2 ends the wait. When a channel
    // is started again, the end of its earlier run satisfies this until a new state arrives, so
    // wait for the second kTransferring first.
    return m_cv.wait_for(lock, timeout, [&] {
      return !m_states.empty() && m_states.back().state != ITransferChannel::kTransferring &&
             m_states.back().state != ITransferChannel::kPaused;
    });
  }
  bool waitForProgress(long long atLeast, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mtx);
    // Compares the net sum: deltas of 100 and -40 leave 60, so a total that was reached only
    // briefly can be missed.
    return m_cv.wait_for(lock, timeout, [&] { return m_sum >= atLeast; });
  }

  std::vector<StateSeen> states() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_states;
  }
  std::vector<long long> deltas() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_deltas;
  }
  long long sum() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_sum;
  }
  int negativeDeltas() {
    std::lock_guard<std::mutex> lock(m_mtx);
    int n = 0;
    for (long long d : m_deltas) n += d < 0 ? 1 : 0;
    return n;
  }

 private:
  ITransferChannel& m_channel;
  std::mutex m_mtx;
  std::condition_variable m_cv;
  std::vector<StateSeen> m_states;
  std::vector<long long> m_deltas;
  long long m_sum = 0;
};

// A progress listener that throws out of the channel's notify while armed,
// as a faulty listener of the engine would.
class ThrowingListener {
 public:
  explicit ThrowingListener(ITransferChannel& channel) : m_channel(channel) {
    channel.progressEvent += Poco::delegate(this, &ThrowingListener::onProgress);
  }
  ~ThrowingListener() { m_channel.progressEvent -= Poco::delegate(this, &ThrowingListener::onProgress); }

  void onProgress(const void*, const long long& delta) {
    // Reports that take bytes back pass without a throw; only moving data triggers the fault.
    if (delta <= 0) return;
    std::lock_guard<std::mutex> lock(m_mtx);
    if (!m_armed) return;
    ++m_thrown;
    // Unwinding releases the lock, so disarm() and thrown() stay usable. Poco calls delegates in
    // the order they were added and the exception ends that round: a recorder attached earlier
    // sees this delta, one attached later does not.
    throw std::runtime_error("listener fault");
  }
  void disarm() {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_armed = false;
  }
  int thrown() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_thrown;
  }

 private:
  ITransferChannel& m_channel;
  std::mutex m_mtx;
  bool m_armed = true;  // GUARDED_BY(m_mtx)
  int m_thrown = 0;     // GUARDED_BY(m_mtx)
};

// The SharedPtr takes ownership of the new manager, and the pool is allocated here so that a test
// can use it at once. The default buffer size is 1 MiB.
inline Poco::SharedPtr<ITransferBufferManager> makeBuffers(uint64_t bufferSize = 1 << 20) {
  Poco::SharedPtr<ITransferBufferManager> m(CBufferManagerFactory::createBufferManager(bufferSize));
  m->allocateMemoryPool();
  return m;
}

// True when buffers the size of the whole pool can be had: none is held.
inline bool everyBufferIsBack(ITransferBufferManager& m) {
  const uint64_t pool = CTransferBufferManagerBase::kMemoryPoolSize;
  std::vector<std::unique_ptr<CTransferBufferRef>> held;
  uint64_t got = 0;
  try {
    while (got < pool) {
      CTransferBuffer& buffer = m.getBuffer(pool);  // At most the desired size each.
      // The refs stay in held until the count is done, so that no buffer is handed out again and
      // counted twice. Call this only when no channel is running, since it takes the whole pool
      // for a moment.
      held.emplace_back(new CTransferBufferRef(&m, buffer));
      got += buffer.getSize();
    }
  } catch (const ITransferBufferManager::CInsufficientMemoryException&) {
  }
  // Running out of memory is an expected outcome, not an error: it leaves got below pool and so
  // gives false.
  return got >= pool;
}

// The stored state of an upload channel row; -1 when there is none.
inline int uploadRowState(const std::string& fileUid, uint64_t offset) {
  std::vector<CChannelsDbInfo::ChannelInfo> rows;
  CDatabase::getInstance()->getChannelsInfo()->extractAll(rows);
  for (const auto& r : rows)
    if (r.fileUid == fileUid && r.localOffset == offset) return static_cast<int>(r.state);
  // Lies outside the State numbers 0 to 5, so a missing row is not mistaken for kTransferring,
  // which is 0.
  return -1;
}

// Counterpart of uploadRowState for the download table, whose rows call the position offset
// instead of localOffset.
inline int downloadRowState(const std::string& fileUid, uint64_t offset) {
  std::vector<CDownloadChannelsDbInfo::ChannelInfo> rows;
  CDatabase::getInstance()->getDownloadChannelsInfo()->extractAll(rows);
  for (const auto& r : rows)
    if (r.fileUid == fileUid && r.offset == offset) return static_cast<int>(r.state);
  return -1;
}

// Deterministic bytes, different per seed.
inline std::string patternBytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  // A xorshift generator stays at zero once its state is zero, so the seed must differ from this
  // constant. The same seed always gives the same sequence, so a shorter result is a prefix of a
  // longer one; seed 0 starts with byte 0x63.
  uint32_t x = 2463534242u ^ seed;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x & 0xFF);
  }
  return s;
}

}  // namespace channel_test
}  // namespace bv_transfers

#endif  // BV_TRANSFERS_CHANNELS_CHANNEL_TEST_SUPPORT_H_
