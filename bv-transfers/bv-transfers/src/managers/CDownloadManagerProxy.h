#ifndef BV_TRANSFERS_MANAGERS_CDOWNLOAD_MANAGER_PROXY_H_
#define BV_TRANSFERS_MANAGERS_CDOWNLOAD_MANAGER_PROXY_H_

#include <atomic>
#include <string>
#include <vector>

#include <Poco/Mutex.h>

#include "bv-transfers/CDownloadManager.h"
#include "engine/CDownloadEngine.h"
#include "groups/CDownloadGroupManager.h"
#include "managers/CSleepPreventionHold.h"
#include "net/CPocoSslInitializer.h"

namespace bv_transfers {

class CDownloadGroup;

// The download manager's implementation, built like the upload one
// (CUploadManagerProxy: same locking), except that each operation catches
// the library's exceptions itself, logs "<operation>: Exception: <text>"
// and returns its fallback.
class CDownloadManagerProxy {
 public:
  // Restores the stored groups; a failure after the engine was made is
  // logged and leaves the object as far as it was set up.
  CDownloadManagerProxy();
  // Stops the engine and takes every group out of the failed-groups
  // restarter before the engine and the groups go.
  ~CDownloadManagerProxy();
  CDownloadManagerProxy(const CDownloadManagerProxy&) = delete;
  CDownloadManagerProxy& operator=(const CDownloadManagerProxy&) = delete;

  CTransferManagerBase::Configuration getConfiguration();
  int setConfiguration(const CTransferManagerBase::Configuration& configuration);
  int createGroup(const std::string& bucketId, const std::string& bucketType,
                  const std::string& bucketToken, unsigned long long tokenExpires,
                  const std::wstring& downloadFolder);
  int findGroupByBucketId(const std::string& bucketId);
  void subscribeToEvents(CDownloadManager::ICallback* callback);
  void queueFiles(int groupId, const std::vector<CDownloadManager::FileDownloadDetails>& files);
  void dequeueFiles(int groupId, const std::vector<CDownloadManager::FileDownloadDetails>& files);
  int getGroupState(int groupId, CDownloadManager::GroupState& state);
  void pauseGroup(int groupId);
  void resumeGroup(int groupId);
  void cancelGroup(int groupId);
  void startup();
  void shutdown();
  bool hasActiveTransfers();
  void fetchGroupsInfo(std::vector<CDownloadManager::GroupState>& states);
  int getGroupsCount();

 private:
  Poco::SharedPtr<CDownloadGroup> findGroup(const char* operation, int groupId, bool warn = true);
  void activeTransfersCallback(const void* sender, const bool& active);
  // REQUIRES: m_apiMutex held (or construction, destruction).
  void subscribeActiveTransfers();
  void unsubscribeActiveTransfers();
  void logConfiguration();
  void collectStates(std::vector<CDownloadManager::GroupState>& states);
  void publishGroupStates(CDownloadManager::ICallback* callback);
  static void logFiles(const std::vector<CDownloadManager::FileDownloadDetails>& files);

  CTransferManagerBase::Configuration m_configuration;  // GUARDED_BY(m_apiMutex)
  Poco::FastMutex m_apiMutex;
  CDownloadGroupManager m_registry;
  // Lock order: m_apiMutex -> m_callbackMutex -> a group's mutex.
  Poco::FastMutex m_callbackMutex;
  // Not owned. Written under m_apiMutex and m_callbackMutex; startup reads
  // it under m_callbackMutex alone.
  std::atomic<CDownloadManager::ICallback*> m_callback;
  CDownloadEngine m_engine;
  CPocoSslInitializer m_sslInitializer;
  CSleepPreventionHold m_sleepHold;
  bool m_activeSubscribed;  // GUARDED_BY(m_apiMutex)
  std::atomic<bool> m_published;  // Written under m_callbackMutex.
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_MANAGERS_CDOWNLOAD_MANAGER_PROXY_H_
