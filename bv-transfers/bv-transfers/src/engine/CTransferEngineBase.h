#ifndef BV_TRANSFERS_ENGINE_CTRANSFER_ENGINE_BASE_H_
#define BV_TRANSFERS_ENGINE_CTRANSFER_ENGINE_BASE_H_

#include <atomic>
#include <cstdint>
#include <list>
#include <string>

#include <Poco/Any.h>
#include <Poco/BasicEvent.h>
#include <Poco/Mutex.h>
#include <Poco/Runnable.h>
#include <Poco/SharedPtr.h>
#include <Poco/Thread.h>

#include "channels/ITransferChannel.h"
#include "channels/ITransferFile.h"
#include "engine/CTransferEngineRequestQueue.h"
#include "engine/ITransferEngineCallback.h"
#include "engine/ITransferGroup.h"

namespace bv_transfers {

class CGroupManagerBase;

// What the upload and download engines share: the channel lists, the
// scheduling pass (at most maxConcurrentTransfers channels transferring,
// the speed limit split among them), the reaction to channel state changes,
// stopping everything at uninit, and the active-transfers event.
//
// Threads: everything below "Worker thread only" runs on the engine's
// worker, the only writer of the lists. The worker writes them with m_mtx
// held and may read them without it; hasActiveTransfers reads them with
// m_mtx on any thread. Blocking channel calls (stop, cancel) and calls into
// groups and files are made without m_mtx, and nothing is released under
// it (a group or channel may go with its last reference).
// Lock order: m_controlMtx, then m_mtx, then a channel's own mutex (pause,
// resume and getParent are called with m_mtx held); groups and the
// registry are never called with m_mtx held. The request queue's mutex is
// innermost.
//
// Channels are held here only through shared pointers taken and dropped on
// the worker, never on a channel's own thread. Requests from channel
// threads name the channel by address, and are looked up in the lists.
class CTransferEngineBase : public virtual ITransferEngineCallback {
 public:
  typedef Poco::SharedPtr<ITransferChannel> ChannelPtr;
  typedef std::list<ChannelPtr> ChannelList;
  typedef Poco::SharedPtr<ITransferGroup> GroupPtr;
  typedef std::list<GroupPtr> GroupList;
  typedef CTransferEngineRequestQueue::RequestType RequestType;

  static const unsigned kDefaultMaxConcurrentTransfers = 2;

  // maxConcurrentTransfers: 0 = kDefaultMaxConcurrentTransfers (a limit of
  // 0 would never transfer). maxTransferSpeed: total bytes per second,
  // 0 = no limit; clamped to 32 bits. groupManager: not owned, outlives
  // the engine.
  CTransferEngineBase(CGroupManagerBase& groupManager, unsigned maxConcurrentTransfers,
                      unsigned maxTransferRetries, uint64_t maxTransferSpeed);
  ~CTransferEngineBase() override;
  CTransferEngineBase(const CTransferEngineBase&) = delete;
  CTransferEngineBase& operator=(const CTransferEngineBase&) = delete;

  // Requests; any thread; each only queues.
  void requestGroupResume(ITransferGroup* group, bool autoResume) override;
  void filesAdded();
  void requestChannelAdd(ChannelPtr channel, ITransferChannel::State state);

  bool isInitialized();
  // Whether channels run or wait to run (paused ones do not count).
  bool hasActiveTransfers();
  // Take effect at the next scheduling pass. 0 is ignored.
  void setMaxConcurrentTransfers(unsigned n);
  void setMaxTransferRetries(unsigned n);

  // true when the engine goes from no transferring channel to some, false
  // when it goes back to none; raised on the worker, always alternating,
  // starting with true.
  Poco::BasicEvent<const bool> activeTransfersEvent;

 protected:
  // The texts of one engine's worker and control lines.
  struct EngineTexts {
    const char* initializing;  // followed by nothing or the running flag
    bool initializingShowsRunning;
    const char* uninitializing;
    const char* joinFailed;  // "Unable to join thread in uninit" prefix
    const char* starting;
    const char* uncaught;
    const char* exiting;
  };

  void setMaxTransferSpeed(uint64_t bytesPerSecond);

  // Control, for the engines' init and uninit.
  void startWorker(Poco::Runnable& runnable, const EngineTexts& texts);
  void stopWorker(const EngineTexts& texts);
  // The worker's loop, for the engines' run().
  void runWorker(const EngineTexts& texts);

  // --- Worker thread only ---

  // The engine's own requests (3, 4, 6, 9, 10, 12, 13).
  virtual void handleEngineRequest(RequestType type, Poco::Any& payload) = 0;
  // The next prepared file of the group, or null.
  virtual Poco::SharedPtr<ITransferFile> getFileToTransferFromGroup(GroupPtr& group) = 0;
  // A channel leaves the engine (completed, or its file cancelled).
  virtual void removeChannel(ChannelPtr channel) = 0;
  // Channels of the first active group that yields a file with channels,
  // appended to the waiting list; the first of them, or null.
  virtual ChannelPtr popChannelFromActiveGroup();

  void initiateTransfers(bool afterRemoval);
  int startChannel(ChannelPtr channel);
  // Stops the active channels: those asked to pause go to the paused list,
  // the others to the front of the waiting list.
  void stopAllActive();

  // Cancels the channels (each waits for its thread), then removes them.
  void cancelFileChannels(const ChannelList& channels);
  void pauseFile(const ITransferFile* file);
  // REQUIRES: m_mtx held.
  void pauseFileNoLock(const ITransferFile* file);
  void resumeFile(const ITransferFile* file);
  void addChannelsPaused(const ChannelList& channels);

  // Takes the channel out of the three lists (first occurrence in each);
  // the engine lets go of it afterwards. Without m_mtx.
  void takeOutOfLists(ChannelPtr channel);
  bool isChannelWithParentInList(const ChannelList& list, const ITransferFile* file,
                                 const ITransferChannel* except) const;
  // The engine no longer knows the channel: its listener goes, and so do
  // queued requests that name it.
  void forgetChannel(ChannelPtr channel);
  // The registry drops the group, and the engine with it.
  void removeGroupFromEngine(GroupPtr group);
  // The registered group at that address, with that id; null otherwise.
  GroupPtr checkedGroup(const ITransferGroup* group, int groupId);

  // The lists, as the worker sees them.
  const ChannelList& activeChannels() const { return m_activeChannels; }
  const ChannelList& waitingChannels() const { return m_waitingChannels; }
  const ChannelList& pausedChannels() const { return m_pausedChannels; }

  CTransferEngineRequestQueue m_requestQueue;
  CGroupManagerBase& m_groupManager;

 private:
  // Any thread: the engine's listener on every channel it starts; queues
  // 8, 5 or 7 for the failed, paused and completed states.
  void onChannelStateChanged(const void* sender, const ITransferChannel::StateEventData& data);

  // Worker: true when the request ends the worker.
  bool processRequest(RequestType type, Poco::Any& payload);
  void handleChannelAdd(Poco::Any& payload);
  void handleChannelPause(const ITransferChannel* channel);
  void handleChannelComplete(const ITransferChannel* channel);
  void handleChannelError(const ITransferChannel* channel);
  void handleGroupResume(Poco::Any& payload);
  ChannelPtr nextChannel();
  // Raises activeTransfersEvent when the active list went from empty to
  // not empty or back since the last report. Without m_mtx.
  void updateActiveTransfersEvent();
  void subscribe(ITransferChannel& channel);
  void unsubscribe(ITransferChannel& channel);
  ChannelPtr findIn(const ChannelList& list, const ITransferChannel* channel) const;

  // REQUIRES: m_controlMtx held.
  void joinWorkerLocked(const EngineTexts& texts);

  Poco::FastMutex m_controlMtx;  // Serialises init and uninit.
  Poco::Thread m_thread;
  bool m_workerJoinPending;  // GUARDED_BY(m_controlMtx): started, not joined.

  Poco::FastMutex m_mtx;
  // GUARDED_BY(m_mtx) for writing; the worker reads them freely.
  ChannelList m_activeChannels;
  ChannelList m_waitingChannels;
  ChannelList m_pausedChannels;
  GroupList m_activeGroups;

  bool m_reportedActive;  // Worker only.

  std::atomic<uint32_t> m_maxConcurrentTransfers;
  std::atomic<uint32_t> m_maxTransferRetries;
  std::atomic<uint32_t> m_maxTransferSpeed;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_ENGINE_CTRANSFER_ENGINE_BASE_H_
