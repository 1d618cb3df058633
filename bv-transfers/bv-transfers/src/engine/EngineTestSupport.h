/*
 * Lets a test drive an engine step by step and watch it through one shared Journal. A group builds
 * files, a file builds its channels, and channels and groups write what is done to them into the
 * journal. The test waits with Journal::waitFor, raises channel states with FakeChannel::raise and
 * then reads lines, counts and flags. A double may write to the journal while it holds its own
 * mutex, so the journal's mutex comes second in the lock order and is never held while a test's
 * condition runs.
 */
#ifndef BV_TRANSFERS_ENGINE_ENGINE_TEST_SUPPORT_H_
#define BV_TRANSFERS_ENGINE_ENGINE_TEST_SUPPORT_H_

// Doubles for the engine tests: channels that run nothing and report what
// the test tells them, files that own such channels, groups that hand the
// files out, a registry the test fills, and a recorder of the
// active-transfers event. All are safe to use from the engine thread and
// the test thread at once.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/Delegate.h>
#include <Poco/SharedPtr.h>

#include "channels/ITransferChannel.h"
#include "engine/CTransferEngineBase.h"
#include "files/CDownloadFile.h"
#include "files/IUploadFile.h"
#include "groups/CDownloadGroup.h"
#include "groups/CDownloadGroupManager.h"
#include "groups/CGroupManager.h"
#include "groups/CUploadGroup.h"

namespace bv_transfers {
namespace engine_test {

using std::chrono::milliseconds;
// kWait bounds a wait whose condition never comes true; one that is met returns earlier. kRecheck
// is the longest sleep between two looks at the condition.
const milliseconds kWait(10000);
const milliseconds kRecheck(20);

// What every fake channel did, in order, and how many ran at once.
class Journal {
 public:
  void note(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_lines.push_back(line);
    m_cv.notify_all();
  }
  void running(int delta) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_running += delta;
    // Keeps the peak, so that a limit on concurrent transfers can be checked afterwards: +1, +1,
    // -1 leaves m_running at 1 and m_maxRunning at 2.
    m_maxRunning = std::max(m_maxRunning, m_running);
    m_cv.notify_all();
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_lines;
  }
  // The lines that start with prefix, in order.
  std::vector<std::string> linesStarting(const std::string& prefix) {
    std::vector<std::string> out;
    // Walks the copy that lines() returns, so the mutex is not held during the comparison.
    for (const std::string& l : lines())
      if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    return out;
  }
  int maxRunning() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_maxRunning;
  }
  int runningNow() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_running;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(m_mtx);
    // Only the lines go; the running count and its peak carry on.
    m_lines.clear();
  }
  // Woken by every line, and re-checks in short steps besides: done may
  // read state that changes after the last line (the registry drops a
  // group after its "removed" line).
  bool waitFor(const std::function<bool()>& done, milliseconds timeout = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(m_mtx);
    for (;;) {
      // done() usually calls lines() or a channel's getters. Under this mutex the first would lock
      // it twice, and the second would take the locks in the reverse order of FakeChannel::start,
      // which could deadlock.
      lock.unlock();
      const bool d = done();
      lock.lock();
      // Tested before the deadline, so the condition gets at least one look even with a zero
      // timeout, and one more after the last sleep.
      if (d) return true;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return false;
      // A notification sent while the mutex was released is missed, and the short sleep makes up
      // for it. With 3 s left it sleeps at most 20 ms, with 5 ms left at most 5 ms.
      m_cv.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now, kRecheck));
    }
  }
  // Wakes the waiters after a change that writes no line, such as a new speed limit.
  void poke() {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_cv.notify_all();
  }

 private:
  std::mutex m_mtx;
  std::condition_variable m_cv;
  std::vector<std::string> m_lines;
  int m_running = 0;
  int m_maxRunning = 0;
};

// A channel that runs no thread: start and stop only change its flags, and
// the test raises its state events (as its thread would).
class FakeChannel : public ITransferChannel {
 public:
  FakeChannel(Journal& journal, const std::string& name, ITransferFile* parent)
      : m_journal(journal), m_name(name), m_parent(parent) {}

  void setMaxRetries(unsigned n) override {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_retries = n;
  }
  void setMaxTransferSpeed(unsigned bps) override {
    {
      std::lock_guard<std::mutex> lock(m_mtx);
      m_speeds.push_back(bps);
    }
    m_journal.poke();
  }
  int start() override {
    {
      std::lock_guard<std::mutex> lock(m_mtx);
      // Counts attempts: a refused start raises starts() too, but not the journal's running count.
      ++m_starts;
      if (m_refuseStart) {
        m_journal.note("refused " + m_name);
        return 1;
      }
      // Set before the line is noted: a test that has seen "start" may raise an end state at once,
      // and raise() drops one for a channel that is not running.
      m_running = true;
    }
    m_journal.note("start " + m_name);
    m_journal.running(1);
    return 0;
  }
  // Cancel and stop differ only in the line they write.
  void cancel() override { end("cancel "); }
  void stop() override { end("stop "); }
  bool isStarted() override {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_running;
  }
  void pause() override {
    {
      std::lock_guard<std::mutex> lock(m_mtx);
      // The channel still counts as running while paused, until a stop, a cancel or a raised end
      // state.
      m_pause = true;
    }
    m_journal.note("pause " + m_name);
  }
  void resume() override {
    {
      std::lock_guard<std::mutex> lock(m_mtx);
      m_pause = false;
    }
    m_journal.note("resume " + m_name);
  }
  bool isPaused() override {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_pause;
  }
  uint64_t getOffset() override { return 0; }
  ITransferFile* getParent() const override {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_parent;
  }
  void setParent(ITransferFile* parent) override {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_parent = parent;
  }

  // As the channel thread would: the end states also end the run.
  void raise(State state) {
    // Other states are passed on as they are, whether or not the channel is running.
    const bool ends = state == kCompleted || state == kFailed;
    if (ends) {
      std::lock_guard<std::mutex> lock(m_mtx);
      // After a stop or cancel the run is already over: the event is not sent, and the running
      // count is not lowered a second time.
      if (!m_running) return;
      m_running = false;
    }
    if (ends) m_journal.running(-1);
    const StateEventData data{state, transfer_defs::FILE_ERROR_NONE};
    // Sent with no lock held, because a listener may call back into this channel. The sender
    // travels as an untyped pointer, so it is first converted to the type that a listener casts it
    // back to.
    stateEvent.notify(static_cast<ITransferChannel*>(this), data);
  }

  void refuseStart(bool refuse) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_refuseStart = refuse;
  }
  int starts() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_starts;
  }
  unsigned retries() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_retries;
  }
  std::vector<unsigned> speeds() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_speeds;
  }
  unsigned lastSpeed() {
    std::lock_guard<std::mutex> lock(m_mtx);
    // ~0u means that no speed was ever set, which keeps it apart from a set speed of 0.
    return m_speeds.empty() ? ~0u : m_speeds.back();
  }
  const std::string& name() const { return m_name; }
  // Tells only whether anyone listens: two listeners give 1 as well.
  int listeners() { return stateEvent.empty() ? 0 : 1; }

 private:
  void end(const char* what) {
    bool wasRunning = false;
    {
      std::lock_guard<std::mutex> lock(m_mtx);
      // Read and cleared under one lock, so if end() and raise() race, only one of them lowers the
      // running count. The line is written even for a channel that was not running.
      wasRunning = m_running;
      m_running = false;
      m_pause = false;
    }
    m_journal.note(what + m_name);
    if (wasRunning) m_journal.running(-1);
  }

  // Not owned: the journal has to outlive the channels, also those the engine still holds.
  Journal& m_journal;
  const std::string m_name;
  mutable std::mutex m_mtx;
  // Not owned; the file's destructor sets it to null.
  ITransferFile* m_parent;
  bool m_running = false;
  bool m_pause = false;
  bool m_refuseStart = false;
  int m_starts = 0;
  unsigned m_retries = 0;
  std::vector<unsigned> m_speeds;
};

typedef Poco::SharedPtr<FakeChannel> FakeChannelPtr;
typedef std::list<Poco::SharedPtr<ITransferChannel>> ChannelList;

// What a fake file of either direction shares.
template <class Base, class Group>
class FakeFileT : public Base {
 public:
  FakeFileT(Journal& journal, const std::string& uid, Group* group, int channels)
      : m_uid(uid), m_group(group) {
    // Channels are named after the file: uid "f" with 2 channels gives "f.0" and "f.1", the names
    // that appear in the journal. They only store the pointer to this file, which is still being
    // built.
    for (int i = 0; i < channels; ++i)
      m_channels.push_back(new FakeChannel(journal, uid + "." + std::to_string(i), this));
  }
  ~FakeFileT() override {
    // The engine may hold a channel longer than its file lives; without this, getParent() would
    // return a dangling pointer.
    for (auto& c : m_channels) c->setParent(nullptr);
  }
  void getUid(std::string& uid) override { uid = m_uid; }
  void getBucketUid(std::string& bucketUid) override { bucketUid = "bucket"; }
  int getGroupId() override { return 1; }
  // Gives the same full list as getChannelVector, whatever state the channels are in, and appends
  // without clearing the caller's list.
  void getChannelsToTransfer(ChannelList& channels) override {
    for (auto& c : m_channels) channels.push_back(c);
  }
  void getChannelVector(ChannelList& channels) override {
    for (auto& c : m_channels) channels.push_back(c);
  }
  Group* getParentGroup() override { return m_group; }

  FakeChannelPtr channel(size_t i) { return m_channels.at(i); }
  const std::string& uid() const { return m_uid; }

 private:
  const std::string m_uid;
  Group* m_group;
  std::vector<FakeChannelPtr> m_channels;
};

// The operations of an upload file that the engine does not use, as
// no-ops: the base of the tests' upload files.
class UploadFileStubs : public IUploadFile {
 public:
  dt_error initialize(bool) override { return DT_SUCCESS; }
  void uninitialize() override {}
  void initFromDb(std::string&, bool, bool) override {}
  dt_error prepareForUpload() override { return DT_SUCCESS; }
  bool isPrepareForUploadRequired() override { return false; }
  void cancelUpload() override {}
  uint64_t getFileSize() override { return 0; }
  void getOriginalFileDesc(CUploadManager::FileDesc&) override {}
  void onProgress(const long long&) override {}
  void removeFromDb() override {}
  void resetErrorState() override {}
  void getFileState(CTransferManagerBase::FileState&) override {}
  void onChannelStateChanged(const void*, const ITransferChannel::StateEventData&) override {}
};

class FakeUploadFile : public FakeFileT<UploadFileStubs, CUploadGroup> {
 public:
  using FakeFileT::FakeFileT;
};
typedef FakeFileT<CDownloadFile, CDownloadGroup> FakeDownloadFile;

// What a fake group of either direction shares. Hands out its files in
// order; empty once every handed-out file came back and none is left.
template <class Base, class File>
class FakeGroupT : public Base {
 public:
  // The real group under the double is built but never used: every
  // operation the engine calls is replaced here. It stores no row.
  FakeGroupT(Journal& journal, int id) : Base(params(id)), m_journal(journal), m_id(id) {}
  // Static because it runs for the base initialiser, before the members of this class exist.
  static typename Base::TransferGroupInitParams params(int id) {
    typename Base::TransferGroupInitParams p;
    p.bucketId = "bucket";
    p.bucketToken = "token";
    p.groupId = id;
    p.newGroup = false;
    return p;
  }
  ~FakeGroupT() override {
    // Runs while the members of the double still exist, and shows a test the moment when the last
    // reference to the group goes.
    if (m_onDestroy) m_onDestroy();
  }

  Poco::SharedPtr<File> addFile(const std::string& uid, int channels) {
    // The file gets a raw pointer to its group while the group holds the file by shared pointer,
    // so the two do not keep each other alive.
    Poco::SharedPtr<File> f = new File(m_journal, uid, this, channels);
    adopt(f);
    return f;
  }
  // A file made by the test, handed out after the ones before it.
  void adopt(const Poco::SharedPtr<File>& f) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_pending.push_back(f);
  }

  void pauseGroup() override {}
  void resumeGroup(bool) override {}
  void cancelGroup() override {}
  bool isPaused() override { return false; }
  bool isExpired() override { return false; }
  void loadInfoFromDb() override {}
  void setCallback(void*) override {}
  void getBucketId(std::string& id) override { id = "bucket"; }
  void getBucketToken(std::string& token) override { token = "token"; }
  int getId() override { return m_id; }
  void resumeGroupAsync(bool autoResume) override {
    m_journal.note(std::string("resumeGroupAsync ") + std::to_string(m_id) +
                   (autoResume ? " auto" : " manual"));
  }
  void setRetryCounter(unsigned, bool) override {}

  bool isEmpty() override {
    std::lock_guard<std::mutex> lock(m_mtx);
    // Two files, both popped: m_pending is empty but m_out is 2, so the group is not empty until
    // both have come back.
    return m_pending.empty() && m_out == 0;
  }
  bool isCanceled() override {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_cancelled;
  }
  void setCancelled(bool c) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_cancelled = c;
  }
  // Stored without the mutex, so it has to be set before another thread can let go of the group.
  void onDestroy(std::function<void()> f) { m_onDestroy = std::move(f); }

 protected:
  Poco::SharedPtr<File> pop() {
    std::lock_guard<std::mutex> lock(m_mtx);
    if (m_pending.empty()) return Poco::SharedPtr<File>();
    Poco::SharedPtr<File> f = m_pending.front();
    m_pending.pop_front();
    // Keeps the file alive while it is out, since the channels point to it only by raw pointer.
    // m_out follows the size of this list.
    m_handed.push_back(f);
    ++m_out;
    return f;
  }
  void handBack(File* file, const std::string& uid) {
    {
      std::lock_guard<std::mutex> lock(m_mtx);
      // A file that is not in the list leaves m_out alone, so handing one back twice cannot push
      // the count below zero.
      for (auto it = m_handed.begin(); it != m_handed.end(); ++it) {
        if (it->get() == file) {
          // May drop the last reference, so file must not be used after this; the uid needed below
          // came as a separate argument.
          m_handed.erase(it);
          --m_out;
          break;
        }
      }
    }
    // Noted after the count has changed, so a test that waits for this line finds isEmpty() up to
    // date.
    m_journal.note("removed " + uid);
  }

  Journal& m_journal;
  std::mutex m_mtx;

 private:
  const int m_id;
  std::deque<Poco::SharedPtr<File>> m_pending;
  std::list<Poco::SharedPtr<File>> m_handed;
  int m_out = 0;
  bool m_cancelled = false;
  std::function<void()> m_onDestroy;
};

template <class File>
class FakeUploadGroupT : public FakeGroupT<CUploadGroup, File> {
 public:
  using FakeGroupT<CUploadGroup, File>::FakeGroupT;
  // The this-> is needed because the base class depends on File, and its members are not found by
  // their plain names.
  Poco::SharedPtr<IUploadFile> popFileForUpload() override { return this->pop(); }
  void removeFileUploaded(IUploadFile* file, const std::string& uid) override {
    // The cast holds because the files this group hands out are all of type File.
    this->handBack(static_cast<File*>(file), uid);
  }
  bool isQueueMarked() override {
    std::lock_guard<std::mutex> lock(this->m_mtx);
    return m_marked;
  }
  // The argument is ignored: any call marks the queue, and nothing clears the mark. The flag is
  // set before the line is written, so whoever sees the line also sees the mark.
  void markQueue(bool) override {
    {
      std::lock_guard<std::mutex> lock(this->m_mtx);
      m_marked = true;
    }
    this->m_journal.note("marked " + std::to_string(this->getId()));
  }
  void onUploadProgress(std::string&, long long, CTransferManagerBase::FileState&,
                        bool) override {}

 private:
  bool m_marked = false;
};
typedef FakeUploadGroupT<FakeUploadFile> FakeUploadGroup;

template <class File>
class FakeDownloadGroupT : public FakeGroupT<CDownloadGroup, File> {
 public:
  using FakeGroupT<CDownloadGroup, File>::FakeGroupT;
  void initFiles(std::vector<CDownloadManager::FileDownloadDetails>& files) override {
    // Each entry becomes a file with one channel, with the fileId as its uid. The line follows
    // once they are queued: three files for group 1 give "initFiles 1 3".
    for (auto& d : files) this->addFile(d.fileId, 1);
    this->m_journal.note("initFiles " + std::to_string(this->getId()) + " " +
                         std::to_string(files.size()));
  }
  Poco::SharedPtr<CDownloadFile> popFileForTransfer() override { return this->pop(); }
  void removeFileTransfered(CDownloadFile* file, const std::string& id) override {
    this->handBack(static_cast<File*>(file), id);
  }
  void onDownloadProgress(std::string&, long long, CTransferManagerBase::FileState&,
                          bool) override {}
};
typedef FakeDownloadGroupT<FakeDownloadFile> FakeDownloadGroup;

// A registry the test fills.
template <class Base>
class TestRegistryT : public Base {
 public:
  // Fills the registry through its own appendGroup and overrides nothing, so the engine's lookups
  // run the real code.
  void add(const Poco::SharedPtr<ITransferGroup>& g) { this->appendGroup(g); }
};
typedef TestRegistryT<CGroupManager> TestUploadRegistry;
typedef TestRegistryT<CDownloadGroupManager> TestDownloadRegistry;

// Every activeTransfersEvent, in order.
class ActiveEvents {
 public:
  explicit ActiveEvents(CTransferEngineBase& engine) : m_engine(engine) {
    // Events raised before this point are not recorded. The engine has to outlive the recorder,
    // whose destructor unsubscribes from it.
    engine.activeTransfersEvent += Poco::delegate(this, &ActiveEvents::on);
  }
  // Poco compares delegates by target and method, so this new one removes the one added in the
  // constructor.
  ~ActiveEvents() { m_engine.activeTransfersEvent -= Poco::delegate(this, &ActiveEvents::on); }
  void on(const void*, const bool& active) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_events.push_back(active);
  }
  std::vector<bool> events() {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_events;
  }
  // Alternating, starting with true: what a counter of them needs.
  bool balancedSoFar() {
    std::lock_guard<std::mutex> lock(m_mtx);
    // Even positions must be true and odd ones false: true, false, true passes, while true, true
    // fails at position 1. An empty list passes, and the last event may be either.
    for (size_t i = 0; i < m_events.size(); ++i)
      if (m_events[i] != (i % 2 == 0)) return false;
    return true;
  }

 private:
  CTransferEngineBase& m_engine;
  std::mutex m_mtx;
  std::vector<bool> m_events;
};

}  // namespace engine_test
}  // namespace bv_transfers

#endif  // BV_TRANSFERS_ENGINE_ENGINE_TEST_SUPPORT_H_
