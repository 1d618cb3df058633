/*
 * Carries out the download operations on a group registry and a transfer engine. Construction
 * links the two and restores the stored groups, startup starts the engine and publishes the group
 * states, and shutdown or destruction stops it. Operations on a group take m_apiMutex, look the
 * group up and hand the work to it; startup, shutdown and hasActiveTransfers run without that
 * mutex. While preventSleep is set, the engine's active-transfers event switches m_sleepHold.
 */
#include "managers/CDownloadManagerProxy.h"

#include <exception>

#include <Poco/Delegate.h>

#include "CVersionInfo.h"
#include "bv-transfers/CSingleton.h"
#include "bvt-core/string_convert.h"
#include "db/CDatabaseDumpAnalyzer.h"
#include "groups/CDownloadGroup.h"
#include "log/LogLine.h"
#include "restarter/CFailedGroupsRestarter.h"

namespace bv_transfers {

namespace {

// 50 * 1024 * 1024 bytes, that is 50 MiB; takes the place of a configured 0.
const uint64_t kDefaultMinMultipartSize = 52428800;

std::string toUtf8(const std::wstring& text) {
  std::string out;
  string_convert::WStringToString(text, out);
  return out;
}

// The operation's own handler: op's result, or fallback after the line
// "<name>: Exception: <text>".
template <class R, class Op>
R guarded(const char* name, R fallback, Op op) {
  // Locks taken inside op are released by unwinding before the handler runs, so the error is
  // logged without m_apiMutex.
  try {
    return op();
  } catch (const std::exception& e) {
    BV_LOG_ERROR(name << ": Exception: " << e.what());
  }
  return fallback;
}

// A return inside op ends op only; the group operations leave that way when the group is not
// found.
template <class Op>
void guardedVoid(const char* name, Op op) {
  try {
    op();
  } catch (const std::exception& e) {
    BV_LOG_ERROR(name << ": Exception: " << e.what());
  }
}

}  // namespace

// Members are built in the order the class declares them, so m_configuration and m_registry exist
// when m_engine takes them. Declaring m_engine above them would hand it objects not yet built. An
// exception from a member's construction is not caught by guardedVoid below.
CDownloadManagerProxy::CDownloadManagerProxy()
    : m_callback(nullptr),
      m_engine(m_registry, m_configuration.maxConcurrentTransfers, m_configuration.maxTransferRetries,
               static_cast<uint32_t>(m_configuration.throttleBytesPerSecond)),
      m_activeSubscribed(false),
      m_published(false) {
  guardedVoid("CDownloadManagerProxy", [&] {
    // The engine took the registry in its constructor, so the registry can learn of the engine
    // only now. This comes before the stored groups are created.
    m_registry.setTransferEngineCallback(static_cast<IDownloadEngineCallback*>(&m_engine));
    std::string engineVersion, osVersion;
    if (CVersionInfo* info = CVersionInfo::getInstance()) {
      info->getSelfVersion(engineVersion);
      info->getOsVersion(osVersion);
    }
    BV_LOG_INFO("");
    BV_LOG_INFO("----- Initializing Download Manager: " << engineVersion << " -----");
    BV_LOG_INFO("***** OS Info: " << osVersion << " *****");
    BV_LOG_INFO("");
    BV_LOG_INFO("Default configuration:");
    logConfiguration();
    CDatabaseDumpAnalyzer* analyzer = CSingleton<CDatabaseDumpAnalyzer>::getInstance();
    if (analyzer != nullptr) {
      analyzer->loadDownloadData();
      // Must run between load and unload. No subscriber can exist yet; subscribeToEvents reaches
      // the restored groups later through passCallbackToGroups. The sizes and flags are the
      // defaults, as setConfiguration cannot have run.
      m_registry.createGroupsFromDbInfo(nullptr, m_configuration.minMultipartSize,
                                        m_configuration.verifyTransfers);
      analyzer->unloadDownloadData();
    }
    if (m_configuration.preventSleep) subscribeActiveTransfers();
  });
}

CDownloadManagerProxy::~CDownloadManagerProxy() {
  // A guarded step of its own, so that a failure here does not keep the engine from being stopped.
  // With the delegate gone, events raised during uninit no longer reach the sleep hold.
  guardedVoid("~CDownloadManagerProxy", [&] { unsubscribeActiveTransfers(); });
  guardedVoid("~CDownloadManagerProxy", [&] {
    // The worker and its channels end first; then no group can be resumed
    // by the restarter into an engine that is going.
    m_engine.uninit();
    // The restarter is given raw pointers, so the groups are taken out while the registry still
    // holds them.
    if (CFailedGroupsRestarter* restarter = CFailedGroupsRestarter::getInstance()) {
      for (CGroupManagerBase::GroupPtr group : m_registry.snapshot())
        restarter->removeFailedGroup(group.get());
    }
  });
  // Outside the guarded steps, so the hold is released even when one of them failed.
  m_sleepHold.release();
}

// Gives a copy: changes to it take effect only when it is handed to setConfiguration.
CTransferManagerBase::Configuration CDownloadManagerProxy::getConfiguration() {
  try {
    Poco::FastMutex::ScopedLock lock(m_apiMutex);
    return m_configuration;
  } catch (const std::exception& e) {
    BV_LOG_ERROR("getConfiguration" << ": Exception: " << e.what());
  }
  return m_configuration;
}

int CDownloadManagerProxy::setConfiguration(const CTransferManagerBase::Configuration& configuration) {
  return guarded("setConfiguration", 2, [&] {
    Poco::FastMutex::ScopedLock lock(m_apiMutex);
    // Compares with the old configuration, so it must come before the assignment below. If both
    // have the same preventSleep, the subscription stays as it is.
    if (configuration.preventSleep && !m_configuration.preventSleep) {
      subscribeActiveTransfers();
    } else if (!configuration.preventSleep && m_configuration.preventSleep) {
      unsubscribeActiveTransfers();
    }
    m_configuration = configuration;
    // The stored value is replaced, so getConfiguration shows 52428800 after a 0 was set, and
    // createGroup uses it. This method does not pass the new size to groups that already exist.
    if (m_configuration.minMultipartSize == 0) m_configuration.minMultipartSize = kDefaultMinMultipartSize;
    m_engine.setMaxConcurrentTransfers(m_configuration.maxConcurrentTransfers);
    m_engine.setMaxTransferRetries(m_configuration.maxTransferRetries);
    m_engine.setMaxDownloadSpeed(static_cast<uint32_t>(m_configuration.throttleBytesPerSecond));
    BV_LOG_INFO("Download manager configuration changed. New configuration:");
    logConfiguration();
    return 0;
  });
}

int CDownloadManagerProxy::createGroup(const std::string& bucketId, const std::string& bucketType,
                                       const std::string& bucketToken, unsigned long long tokenExpires,
                                       const std::wstring& downloadFolder) {
  return guarded("createGroup", -1, [&] {
    Poco::FastMutex::ScopedLock lock(m_apiMutex);
    CDownloadGroup::TransferGroupInitParams params;
    params.bucketId = bucketId;
    params.bucketToken = bucketToken;
    params.bucketType = bucketType;
    params.tokenExpires = tokenExpires;
    // subscribeToEvents holds m_apiMutex too, so a group either gets the new callback here or is
    // already in the registry when passCallbackToGroups runs; none is missed between the two.
    params.callback = m_callback.load();
    params.downloadFolder = downloadFolder;
    params.minMultipartSize = m_configuration.minMultipartSize;
    const int id = m_registry.createGroup(params);
    // The bucket token is kept out of the log, and a test checks that. The test also matches this
    // text exactly, with no space before "DownloadPath".
    BV_LOG_INFO("Created group with id: " << id << ". Bucket id: " << bucketId
                                          << "DownloadPath: " << toUtf8(downloadFolder));
    return id;
  });
}

int CDownloadManagerProxy::findGroupByBucketId(const std::string& bucketId) {
  return guarded("findGroupByBucketId", -1, [&] {
    Poco::FastMutex::ScopedLock lock(m_apiMutex);
    const int id = m_registry.findGroupByBucketId(bucketId);
    // -1 here means not found and gives a warning; an exception gives -1 as well but is logged as
    // an error.
    if (id == -1)
      BV_LOG_WARNING("findGroupByBucketId" << ": Unable to find group associated with bucked id " << bucketId);
    return id;
  });
}

// Has no handler of its own, so an exception goes on to the facade's. With nullptr it ends the
// subscription: once it returns, no publication by startup is still using the old callback.
void CDownloadManagerProxy::subscribeToEvents(CDownloadManager::ICallback* callback) {
  Poco::FastMutex::ScopedLock lock(m_apiMutex);
  // Waits for a publication by startup that uses the callback replaced.
  Poco::FastMutex::ScopedLock callbackLock(m_callbackMutex);
  m_callback = callback;
  m_registry.passCallbackToGroups(callback);
  // A subscriber that comes after the states were published gets them.
  if (m_published) publishGroupStates(callback);
}

void CDownloadManagerProxy::queueFiles(int groupId,
                                       const std::vector<CDownloadManager::FileDownloadDetails>& files) {
  guardedVoid("queueFiles", [&] {
    Poco::FastMutex::ScopedLock lock(m_apiMutex);
    // An unknown id is logged and nothing is queued; the caller is not told.
    Poco::SharedPtr<CDownloadGroup> group = findGroup("queueFiles", groupId);
    if (group.isNull()) return;
    BV_LOG_INFO("Adding the following files to group with id " << groupId << ": ");
    logFiles(files);
    // A local copy, so the caller's const list stays unchanged whatever the group does with it.
    std::vector<CDownloadManager::FileDownloadDetails> copy = files;
    group->queueFiles(copy);
    // The files are made by the engine's worker; this request comes after
    // theirs, so the scheduling pass sees them.
    m_engine.filesAdded();
  });
}

void CDownloadManagerProxy::dequeueFiles(int groupId,
                                         const std::vector<CDownloadManager::FileDownloadDetails>& files) {
  guardedVoid("dequeueFiles", [&] {
    Poco::FastMutex::ScopedLock lock(m_apiMutex);
    Poco::SharedPtr<CDownloadGroup> group = findGroup("dequeueFiles", groupId);
    if (group.isNull()) return;
    std::vector<CDownloadManager::FileDownloadDetails> copy = files;
    group->dequeueFile(copy);
    // Logged after dequeueFile, so these lines appear only when it did not throw; queueFiles logs
    // before it acts.
    BV_LOG_INFO("Removing the following files from group with id " << groupId << ": ");
    logFiles(files);
  });
}

int CDownloadManagerProxy::getGroupState(int groupId, CDownloadManager::GroupState& state) {
  return guarded("getGroupState", 2, [&] {
    Poco::FastMutex::ScopedLock lock(m_apiMutex);
    // No warning for an unknown id, since the result 1 already tells the caller.
    Poco::SharedPtr<CDownloadGroup> group = findGroup("getGroupState", groupId, false);
    if (group.isNull()) return 1;
    group->getGroupState(state);
    return 0;
  });
}

void CDownloadManagerProxy::pauseGroup(int groupId) {
  guardedVoid("pauseGroup", [&] {
    Poco::FastMutex::ScopedLock lock(m_apiMutex);
    Poco::SharedPtr<CDownloadGroup> group = findGroup("pauseGroup", groupId);
    if (group.isNull()) return;
    group->pauseGroup();
    BV_LOG_INFO("Pausing group with id " << groupId);
  });
}

void CDownloadManagerProxy::resumeGroup(int groupId) {
  guardedVoid("resumeGroup", [&] {
    Poco::FastMutex::ScopedLock lock(m_apiMutex);
    Poco::SharedPtr<CDownloadGroup> group = findGroup("resumeGroup", groupId);
    if (group.isNull()) return;
    group->resumeGroup(false);
    BV_LOG_INFO("Resuming group with id " << groupId);
  });
}

void CDownloadManagerProxy::cancelGroup(int groupId) {
  guardedVoid("cancelGroup", [&] {
    Poco::FastMutex::ScopedLock lock(m_apiMutex);
    Poco::SharedPtr<CDownloadGroup> group = findGroup("cancelGroup", groupId);
    if (group.isNull()) return;
    // This method does not take the group out of m_registry itself.
    group->cancelGroup();
    BV_LOG_INFO("Canceling group with id " << groupId);
  });
}

// Does not take m_apiMutex, so other operations can go on meanwhile; a subscribeToEvents call
// waits at m_callbackMutex.
void CDownloadManagerProxy::startup() {
  guardedVoid("startup", [&] {
    m_engine.init();
    // Asks for a scheduling pass for files that were restored or queued before the engine was
    // started.
    m_engine.filesAdded();
    {
      // Held across the publication so that no subscriber changes (and frees)
      // the callback while it is used, nor arrives between it and m_published.
      Poco::FastMutex::ScopedLock callbackLock(m_callbackMutex);
      publishGroupStates(m_callback.load());
      // Set even when no callback was there: a subscriber that comes later then gets the states
      // from subscribeToEvents. If the publication throws, it stays false.
      m_published = true;
    }
  });
}

void CDownloadManagerProxy::shutdown() {
  guardedVoid("shutdown", [&] {
    m_engine.uninit();
    // After uninit, so that an event raised while the engine stops cannot leave the hold set. The
    // subscription stays, and a later startup can drive the hold again.
    m_sleepHold.release();
  });
}

bool CDownloadManagerProxy::hasActiveTransfers() {
  return guarded("hasActiveTransfers", false, [&] { return m_engine.hasActiveTransfers(); });
}

void CDownloadManagerProxy::fetchGroupsInfo(std::vector<CDownloadManager::GroupState>& states) {
  guardedVoid("fetchGroupsInfo", [&] {
    Poco::FastMutex::ScopedLock lock(m_apiMutex);
    collectStates(states);
  });
}

// Without a handler here; if it throws, the facade logs it and gives 0.
int CDownloadManagerProxy::getGroupsCount() {
  Poco::FastMutex::ScopedLock lock(m_apiMutex);
  return m_registry.size();
}

// Callers hold m_apiMutex. The cast gives null for an unknown id and also for a group that is not
// a CDownloadGroup. The shared pointer keeps the group alive while the caller works on it.
Poco::SharedPtr<CDownloadGroup> CDownloadManagerProxy::findGroup(const char* operation, int groupId, bool warn) {
  Poco::SharedPtr<CDownloadGroup> group = m_registry.getGroupById(groupId).cast<CDownloadGroup>();
  if (group.isNull() && warn) BV_LOG_WARNING(operation << ": Unable to find group with id " << groupId);
  return group;
}

// Runs in the thread that raises the event and takes no m_apiMutex. The guard keeps exceptions
// from going back into the engine.
void CDownloadManagerProxy::activeTransfersCallback(const void*, const bool& active) {
  guardedVoid("activeTransfersCallback", [&] { m_sleepHold.set(active); });
}

void CDownloadManagerProxy::subscribeActiveTransfers() {
  // At most one delegate is registered, so the single removal in unsubscribeActiveTransfers is
  // enough.
  if (m_activeSubscribed) return;
  m_engine.activeTransfersEvent += Poco::delegate(this, &CDownloadManagerProxy::activeTransfersCallback);
  m_activeSubscribed = true;
  // The engine reports changes only: transfers that already run hold the
  // machine awake from now on; their end is reported.
  if (m_engine.isInitialized() && m_engine.hasActiveTransfers()) m_sleepHold.set(true);
}

void CDownloadManagerProxy::unsubscribeActiveTransfers() {
  if (!m_activeSubscribed) return;
  m_engine.activeTransfersEvent -= Poco::delegate(this, &CDownloadManagerProxy::activeTransfersCallback);
  m_activeSubscribed = false;
  // After the delegate is removed, so no event from then on sets the hold again. Without it, a
  // transfer running when preventSleep is switched off would keep the machine awake.
  m_sleepHold.release();
}

// Reads m_configuration, so after setConfiguration it shows the values in force, with a multipart
// size of 0 already replaced. The label texts are searched for by tests.
void CDownloadManagerProxy::logConfiguration() {
  const CTransferManagerBase::Configuration& c = m_configuration;
  BV_LOG_INFO("\tPrevent Sleep: " << (c.preventSleep ? 1 : 0));
  BV_LOG_INFO("\tVerify Downloads: " << (c.verifyTransfers ? 1 : 0));
  BV_LOG_INFO("\tMax concurent transfers: " << c.maxConcurrentTransfers);
  BV_LOG_INFO("\tMax transfer retries: " << c.maxTransferRetries);
  BV_LOG_INFO("\tMin multipart size: " << c.minMultipartSize);
  BV_LOG_INFO("\tTrottle Bytes/Sec: " << c.throttleBytesPerSecond);
}

// Appends to states without clearing it, so entries the caller already had stay in front. Groups
// of another type are skipped.
void CDownloadManagerProxy::collectStates(std::vector<CDownloadManager::GroupState>& states) {
  for (const CGroupManagerBase::GroupPtr& g : m_registry.snapshot()) {
    Poco::SharedPtr<CDownloadGroup> group = g.cast<CDownloadGroup>();
    if (group.isNull()) continue;
    CDownloadManager::GroupState state;
    group->getGroupState(state);
    states.push_back(state);
  }
}

// All states are collected before the first call, so no callback runs during the walk over the
// groups. The caller holds m_callbackMutex, and subscribeToEvents m_apiMutex too, so the callback
// must not call an operation that locks them: a FastMutex is not recursive.
void CDownloadManagerProxy::publishGroupStates(CDownloadManager::ICallback* callback) {
  if (callback == nullptr) return;
  std::vector<CDownloadManager::GroupState> states;
  collectStates(states);
  for (const CDownloadManager::GroupState& state : states) callback->onGroupStateChanged(state);
}

// Leaves out the url of each file, which can be a signed one, as in the tests.
void CDownloadManagerProxy::logFiles(const std::vector<CDownloadManager::FileDownloadDetails>& files) {
  for (const CDownloadManager::FileDownloadDetails& f : files) {
    BV_LOG_INFO("File download details: ");
    BV_LOG_INFO("\tFile id: " << f.fileId);
    BV_LOG_INFO("\tFile size: " << f.size);
    BV_LOG_INFO("\tPath: " << toUtf8(f.path));
    BV_LOG_INFO("\tModification date: " << f.modified);
    BV_LOG_INFO("\tMd5: " << f.md5Digest);
  }
}

}  // namespace bv_transfers
