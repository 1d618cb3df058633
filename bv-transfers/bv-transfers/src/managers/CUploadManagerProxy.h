#ifndef BV_TRANSFERS_MANAGERS_CUPLOAD_MANAGER_PROXY_H_
#define BV_TRANSFERS_MANAGERS_CUPLOAD_MANAGER_PROXY_H_

#include <atomic>
#include <string>
#include <vector>

#include <Poco/Mutex.h>

#include "bv-transfers/CUploadManager.h"
#include "engine/CUploadEngine.h"
#include "groups/CGroupManager.h"
#include "managers/CSleepPreventionHold.h"
#include "net/CPocoSslInitializer.h"

namespace bv_transfers {

class CUploadGroup;

// The upload manager's implementation: configuration, group registry,
// application callback and upload engine. Its operations do not catch
// (the facade does), except that log lines never throw.
//
// Locking: m_apiMutex serialises the API calls; each takes it first and
// then, inside the groups' operations, a group's mutex. startup(),
// shutdown() and hasActiveTransfers() run without it (they are also called
// from the manager base's sleep and wake handling). m_callbackMutex covers
// startup's publication of the group states and subscribeToEvents, so a
// callback replaced is no longer in use when subscribeToEvents returns; a
// callback must therefore not call back into the manager from a group state
// report. Lock order: m_apiMutex -> m_callbackMutex -> a group's mutex.
// m_sleepHold's mutex is innermost apart from the sleep counter's.
class CUploadManagerProxy {
 public:
  // Restores the stored groups. The engine is not started.
  CUploadManagerProxy();
  // Stops the engine, drains the shared thread pool and takes every group
  // out of the failed-groups restarter before the engine and the groups go.
  // REQUIRES: not called on a thread of Poco's default pool.
  ~CUploadManagerProxy();
  CUploadManagerProxy(const CUploadManagerProxy&) = delete;
  CUploadManagerProxy& operator=(const CUploadManagerProxy&) = delete;

  CUploadManager::Configuration getConfiguration();
  int setConfiguration(const CUploadManager::Configuration& configuration);
  int createGroup(const std::string& bucketId, const std::string& bucketType,
                  const std::string& bucketToken, unsigned long long tokenExpires);
  int findGroupByBucketId(const std::string& bucketId);
  void subscribeToEvents(CUploadManager::ICallback* callback);
  void queueFiles(int groupId, const std::vector<CUploadManager::FileDesc>& files);
  void dequeueFile(int groupId, const std::vector<CUploadManager::FileDesc>& files);
  void markQueue(int groupId);
  void unmarkQueue(int groupId);
  bool isQueueMarked(int groupId);
  int getGroupState(int groupId, CUploadManager::GroupState& state);
  void pauseGroup(int groupId);
  void resumeGroup(int groupId);
  void cancelGroup(int groupId);
  void startup();
  void shutdown();
  bool hasActiveTransfers();
  void fetchGroupsInfo(std::vector<CUploadManager::GroupState>& states);
  int getGroupsCount();

 private:
  // The registered upload group of that id, or null after the warning
  // "<operation>: Unable to find group with id <id>".
  Poco::SharedPtr<CUploadGroup> findGroup(const char* operation, int groupId, bool warn = true);
  // Engine thread: the engine's active-transfers event.
  void activeTransfersCallback(const void* sender, const bool& active);
  // REQUIRES: m_apiMutex held (or construction).
  void subscribeActiveTransfers();
  void unsubscribeActiveTransfers();
  void logConfiguration();
  void applyProgressInterval();
  // Appends every group's state, in registry order.
  void collectStates(std::vector<CUploadManager::GroupState>& states);
  // Every group's state to callback, in registry order, on this thread.
  void publishGroupStates(CUploadManager::ICallback* callback);
  static void logFiles(const std::vector<CUploadManager::FileDesc>& files);

  CUploadManager::Configuration m_configuration;  // GUARDED_BY(m_apiMutex)
  Poco::FastMutex m_apiMutex;
  CGroupManager m_registry;
  // Lock order: m_apiMutex -> m_callbackMutex -> a group's mutex.
  Poco::FastMutex m_callbackMutex;
  // Not owned. Written under m_apiMutex and m_callbackMutex; startup reads
  // it under m_callbackMutex alone.
  std::atomic<CUploadManager::ICallback*> m_callback;
  CUploadEngine m_engine;
  CPocoSslInitializer m_sslInitializer;
  CSleepPreventionHold m_sleepHold;
  bool m_activeSubscribed;  // GUARDED_BY(m_apiMutex): activeTransfersCallback is subscribed.
  // Set once startup has published the states: later subscribers get them.
  // Written under m_callbackMutex.
  std::atomic<bool> m_published;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_MANAGERS_CUPLOAD_MANAGER_PROXY_H_
