/*
 * Joins a registry of upload groups to the engine that transfers their files. The constructor
 * connects the two and recreates the stored groups; startup then initialises the engine and
 * publishes the group states to the subscriber. Group calls take m_apiMutex, look the group up by
 * id and act on it. m_callbackMutex keeps a publication and a change of subscriber apart and is
 * taken after m_apiMutex where both are needed. While preventSleep is set, the engine's
 * active-transfers event moves the sleep hold.
 */
#include "managers/CUploadManagerProxy.h"

#include <Poco/Delegate.h>
#include <Poco/ThreadPool.h>

#include "CVersionInfo.h"
#include "bv-transfers/CSingleton.h"
#include "bvt-core/string_convert.h"
#include "db/CDatabaseDumpAnalyzer.h"
#include "groups/CUploadGroup.h"
#include "log/LogLine.h"
#include "progress_sender/CFileProgressSender.h"
#include "restarter/CFailedGroupsRestarter.h"

namespace bv_transfers {

namespace {

// 50 * 1024 * 1024; setConfiguration puts it in place of a minimum of 0.
const uint64_t kDefaultMinMultipartSize = 52428800;

std::string toUtf8(const std::wstring& text) {
  std::string out;
  string_convert::WStringToString(text, out);
  return out;
}

}  // namespace

// The engine's arguments read m_configuration, so that member must be declared before m_engine:
// members are initialised in declaration order. The engine is only constructed here; startup
// initialises it.
CUploadManagerProxy::CUploadManagerProxy()
    : m_callback(nullptr),
      m_engine(m_registry, m_configuration.maxConcurrentTransfers, m_configuration.maxTransferRetries,
               static_cast<uint32_t>(m_configuration.throttleBytesPerSecond)),
      m_activeSubscribed(false),
      m_published(false) {
  std::string engineVersion, osVersion;
  // Without version information both strings stay empty and the banner is logged all the same.
  if (CVersionInfo* info = CVersionInfo::getInstance()) {
    info->getSelfVersion(engineVersion);
    info->getOsVersion(osVersion);
  }
  BV_LOG_INFO("");
  BV_LOG_INFO("----- Initializing Upload Manager: " << engineVersion << " -----");
  BV_LOG_INFO("***** OS Info: " << osVersion << " *****");
  BV_LOG_INFO("");
  BV_LOG_INFO("Default configuration:");
  // The engine got the registry in its constructor; this gives the registry its way back to the
  // engine.
  m_registry.setTransferEngineCallback(static_cast<IUploadEngineCallback*>(&m_engine));
  logConfiguration();
  applyProgressInterval();
  CDatabaseDumpAnalyzer* analyzer = CSingleton<CDatabaseDumpAnalyzer>::getInstance();
  if (analyzer != nullptr) {
    analyzer->loadUploadData();
    // Nobody can have subscribed yet; subscribeToEvents later hands its callback to the groups
    // made here.
    m_registry.createGroupsFromDbInfo(nullptr, m_configuration.minMultipartSize,
                                      m_configuration.verifyTransfers);
    analyzer->unloadUploadData();
  }
  if (m_configuration.preventSleep) subscribeActiveTransfers();
}

CUploadManagerProxy::~CUploadManagerProxy() {
  unsubscribeActiveTransfers();
  // Nothing of this manager moves once the worker and its channels ended;
  // then what the files queued on the shared pool (completion reports,
  // server progress reports) runs out while the groups and the engine it
  // calls still exist, and no group can be resumed by the restarter into
  // an engine that is going.
  m_engine.uninit();
  // Waits for the whole default pool, other users' tasks included, so it can take as long as the
  // slowest of them. The manager must not be destroyed on a thread of that pool, which would wait
  // for itself.
  Poco::ThreadPool::defaultPool().joinAll();
  // The restarter is handed plain pointers, so the groups are taken out of it while the registry
  // still keeps them alive.
  if (CFailedGroupsRestarter* restarter = CFailedGroupsRestarter::getInstance()) {
    for (CGroupManagerBase::GroupPtr group : m_registry.snapshot()) restarter->removeFailedGroup(group.get());
  }
  // unsubscribeActiveTransfers returns early when nothing was subscribed; this gives back a step
  // in that case too, and does nothing when none is held.
  m_sleepHold.release();
}

CUploadManager::Configuration CUploadManagerProxy::getConfiguration() {
  Poco::FastMutex::ScopedLock lock(m_apiMutex);
  return m_configuration;
}

int CUploadManagerProxy::setConfiguration(const CUploadManager::Configuration& configuration) {
  Poco::FastMutex::ScopedLock lock(m_apiMutex);
  // Compared before the assignment below overwrites the old flag. Only a flip acts: false to true
  // subscribes, true to true leaves subscription and hold alone.
  if (configuration.preventSleep && !m_configuration.preventSleep) {
    subscribeActiveTransfers();
  } else if (!configuration.preventSleep && m_configuration.preventSleep) {
    unsubscribeActiveTransfers();
  }
  m_configuration = configuration;
  // Changed in the stored copy, so after a request with 0 getConfiguration returns 52428800.
  if (m_configuration.minMultipartSize == 0) m_configuration.minMultipartSize = kDefaultMinMultipartSize;
  m_engine.setMaxConcurrentTransfers(m_configuration.maxConcurrentTransfers);
  m_engine.setMaxTransferRetries(m_configuration.maxTransferRetries);
  m_engine.setMaxUploadSpeed(static_cast<uint32_t>(m_configuration.throttleBytesPerSecond));
  BV_LOG_INFO("Upload manager configuration changed. New configuration:");
  logConfiguration();
  applyProgressInterval();
  return 0;
}

int CUploadManagerProxy::createGroup(const std::string& bucketId, const std::string& bucketType,
                                     const std::string& bucketToken, unsigned long long tokenExpires) {
  Poco::FastMutex::ScopedLock lock(m_apiMutex);
  // Logs and goes on: a group can be created before startup.
  if (!m_engine.isInitialized())
    BV_LOG_WARNING("Unable to create group, since upload manager is not yet started!");
  CUploadGroup::TransferGroupInitParams params;
  params.bucketId = bucketId;
  params.bucketToken = bucketToken;
  params.bucketType = bucketType;
  params.tokenExpires = tokenExpires;
  // Groups made after a subscription get the callback here, earlier ones through
  // passCallbackToGroups. Both run under m_apiMutex, so no group created by this method falls
  // between the two.
  params.callback = m_callback.load();
  // Taken from the configuration of this moment; setConfiguration does not hand either value to
  // groups that exist already.
  params.minMultipartSize = m_configuration.minMultipartSize;
  params.verifyTransfers = m_configuration.verifyTransfers;
  const int id = m_registry.createGroup(params);
  BV_LOG_INFO("Created group with id: " << id << ". Bucket id: " << bucketId);
  return id;
}

int CUploadManagerProxy::findGroupByBucketId(const std::string& bucketId) {
  Poco::FastMutex::ScopedLock lock(m_apiMutex);
  const int id = m_registry.findGroupByBucketId(bucketId);
  if (id == -1)
    BV_LOG_WARNING("findGroupByBucketId" << ": Unable to find group associated with bucked id " << bucketId);
  return id;
}

// nullptr ends the subscription: it replaces the callback in the groups too, and
// publishGroupStates ignores it.
void CUploadManagerProxy::subscribeToEvents(CUploadManager::ICallback* callback) {
  Poco::FastMutex::ScopedLock lock(m_apiMutex);
  // Waits for a publication by startup that uses the callback replaced.
  Poco::FastMutex::ScopedLock callbackLock(m_callbackMutex);
  m_callback = callback;
  m_registry.passCallbackToGroups(callback);
  // A subscriber that comes after the states were published gets them.
  if (m_published) publishGroupStates(callback);
}

void CUploadManagerProxy::queueFiles(int groupId, const std::vector<CUploadManager::FileDesc>& files) {
  Poco::FastMutex::ScopedLock lock(m_apiMutex);
  if (!m_engine.isInitialized())
    BV_LOG_WARNING("Unable to queue files, since upload manager is not yet started!");
  Poco::SharedPtr<CUploadGroup> group = findGroup("queueFiles", groupId);
  if (group.isNull()) return;
  // The group gets a copy, so the caller's list is logged below as it was given.
  std::vector<CUploadManager::FileDesc> copy = files;
  group->queueFiles(copy);
  // Told only after the files are in the group, so that the engine finds them when it looks.
  m_engine.filesAdded();
  BV_LOG_INFO("Adding the following files to group with id " << groupId << ": ");
  logFiles(files);
}

void CUploadManagerProxy::dequeueFile(int groupId, const std::vector<CUploadManager::FileDesc>& files) {
  Poco::FastMutex::ScopedLock lock(m_apiMutex);
  Poco::SharedPtr<CUploadGroup> group = findGroup("dequeueFile", groupId);
  if (group.isNull()) return;
  std::vector<CUploadManager::FileDesc> copy = files;
  group->dequeueFile(copy);
  BV_LOG_INFO("Removing the following files from group with id " << groupId << ": ");
  logFiles(files);
}

void CUploadManagerProxy::markQueue(int groupId) {
  Poco::FastMutex::ScopedLock lock(m_apiMutex);
  if (!m_engine.isInitialized())
    BV_LOG_WARNING("Unable to mark queue, since upload manager is not yet started!");
  Poco::SharedPtr<CUploadGroup> group = findGroup("markQueue", groupId);
  if (group.isNull()) return;
  group->markQueue(false);
  BV_LOG_INFO("Marked group with id " << groupId);
}

void CUploadManagerProxy::unmarkQueue(int groupId) {
  Poco::FastMutex::ScopedLock lock(m_apiMutex);
  Poco::SharedPtr<CUploadGroup> group = findGroup("unmarkQueue", groupId);
  if (group.isNull()) return;
  group->unmarkQueue();
  BV_LOG_INFO("Unmarked group with id " << groupId);
}

bool CUploadManagerProxy::isQueueMarked(int groupId) {
  Poco::FastMutex::ScopedLock lock(m_apiMutex);
  Poco::SharedPtr<CUploadGroup> group = findGroup("isQueueMarked", groupId);
  // An unknown group counts as not marked; findGroup has logged it.
  return !group.isNull() && group->isQueueMarked();
}

int CUploadManagerProxy::getGroupState(int groupId, CUploadManager::GroupState& state) {
  Poco::FastMutex::ScopedLock lock(m_apiMutex);
  // No warning for an unknown id here, as the caller learns of it from the result 1.
  Poco::SharedPtr<CUploadGroup> group = findGroup("getGroupState", groupId, false);
  if (group.isNull()) return 1;
  group->getGroupState(state);
  return 0;
}

void CUploadManagerProxy::pauseGroup(int groupId) {
  Poco::FastMutex::ScopedLock lock(m_apiMutex);
  Poco::SharedPtr<CUploadGroup> group = findGroup("pauseGroup", groupId);
  if (group.isNull()) return;
  group->pauseGroup();
  BV_LOG_INFO("Pausing group with id " << groupId);
}

void CUploadManagerProxy::resumeGroup(int groupId) {
  Poco::FastMutex::ScopedLock lock(m_apiMutex);
  Poco::SharedPtr<CUploadGroup> group = findGroup("resumeGroup", groupId);
  if (group.isNull()) return;
  group->resumeGroup(false);
  BV_LOG_INFO("Resuming group with id " << groupId);
}

void CUploadManagerProxy::cancelGroup(int groupId) {
  Poco::FastMutex::ScopedLock lock(m_apiMutex);
  Poco::SharedPtr<CUploadGroup> group = findGroup("cancelGroup", groupId);
  if (group.isNull()) return;
  group->cancelGroup();
  BV_LOG_INFO("Canceling group with id " << groupId);
}

void CUploadManagerProxy::startup() {
  BV_LOG_INFO("Starting up upload engine!");
  m_engine.init();
  // Groups recreated by the constructor may hold files already, which no queueFiles call
  // announces.
  m_engine.filesAdded();
  {
    // Held across the publication so that no subscriber changes (and frees)
    // the callback while it is used, nor arrives between it and m_published.
    Poco::FastMutex::ScopedLock callbackLock(m_callbackMutex);
    // m_apiMutex must not be taken in this block: subscribeToEvents takes it before
    // m_callbackMutex, and the opposite order could deadlock.
    publishGroupStates(m_callback.load());
    m_published = true;
  }
}

// Groups, callback and event subscription stay for the next startup. m_published stays set as
// well, so a subscriber that comes while the engine is stopped still gets the states.
void CUploadManagerProxy::shutdown() {
  BV_LOG_INFO("Shutting down upload engine!");
  m_engine.uninit();
  // Nothing transfers any more: a step still held (an unpaired report, or
  // one left by switching sleep prevention on while transfers ran) goes.
  m_sleepHold.release();
}

// Asks the engine without m_apiMutex, so it does not wait for an API call in progress.
bool CUploadManagerProxy::hasActiveTransfers() { return m_engine.hasActiveTransfers(); }

void CUploadManagerProxy::fetchGroupsInfo(std::vector<CUploadManager::GroupState>& states) {
  Poco::FastMutex::ScopedLock lock(m_apiMutex);
  collectStates(states);
}

int CUploadManagerProxy::getGroupsCount() {
  Poco::FastMutex::ScopedLock lock(m_apiMutex);
  return m_registry.size();
}

// The cast gives null for a group of another type, so one null check covers that and an unknown
// id. The result shares ownership and keeps the group alive for the length of the call.
Poco::SharedPtr<CUploadGroup> CUploadManagerProxy::findGroup(const char* operation, int groupId, bool warn) {
  Poco::SharedPtr<CUploadGroup> group = m_registry.getGroupById(groupId).cast<CUploadGroup>();
  if (group.isNull() && warn) BV_LOG_WARNING(operation << ": Unable to find group with id " << groupId);
  return group;
}

// Must not take m_apiMutex: setConfiguration holds it while unsubscribing, which waits for a
// report under delivery, and the two would wait for each other.
void CUploadManagerProxy::activeTransfersCallback(const void*, const bool& active) {
  m_sleepHold.set(active);
}

// m_activeSubscribed has no lock of its own: setConfiguration calls this with m_apiMutex held, the
// constructor before the object is shared.
void CUploadManagerProxy::subscribeActiveTransfers() {
  if (m_activeSubscribed) return;
  // Subscribed before the engine is asked below, so that a transfer starting in between is not
  // missed.
  m_engine.activeTransfersEvent += Poco::delegate(this, &CUploadManagerProxy::activeTransfersCallback);
  m_activeSubscribed = true;
  // The engine reports changes only: transfers that already run hold the
  // machine awake from now on; their end is reported.
  if (m_engine.isInitialized() && m_engine.hasActiveTransfers()) m_sleepHold.set(true);
}

void CUploadManagerProxy::unsubscribeActiveTransfers() {
  if (!m_activeSubscribed) return;
  // Waits for a report being delivered; the step it took goes with it.
  m_engine.activeTransfersEvent -= Poco::delegate(this, &CUploadManagerProxy::activeTransfersCallback);
  m_activeSubscribed = false;
  // After the unsubscription: the other way round, a late report could take the step again with no
  // later report to give it back.
  m_sleepHold.release();
}

void CUploadManagerProxy::logConfiguration() {
  const CUploadManager::Configuration& c = m_configuration;
  BV_LOG_INFO("\tPrevent Sleep: " << (c.preventSleep ? 1 : 0));
  BV_LOG_INFO("\tVerify Uploads: " << (c.verifyTransfers ? 1 : 0));
  BV_LOG_INFO("\tMax concurent transfers: " << c.maxConcurrentTransfers);
  BV_LOG_INFO("\tMax transfer retries: " << c.maxTransferRetries);
  BV_LOG_INFO("\tMin multipart size: " << c.minMultipartSize);
  BV_LOG_INFO("\tServer transfer progress interval: " << c.serverTransferProgressInterval);
  BV_LOG_INFO("\tTrottle Bytes/Sec: " << c.throttleBytesPerSecond);
  BV_LOG_INFO("\tREST End-point: " << maskSecrets(c.restEndPoint));
}

void CUploadManagerProxy::applyProgressInterval() {
  // Whole-number division: 2500 is passed on as 2, and 999 as 0.
  if (CFileProgressSender* sender = CFileProgressSender::getInstance())
    sender->setSendInterval(m_configuration.serverTransferProgressInterval / 1000);
}

// Appends without clearing, so entries the caller already has stay. Works on a snapshot and takes
// no lock of this class, since startup gets here with m_callbackMutex held and fetchGroupsInfo
// with m_apiMutex.
void CUploadManagerProxy::collectStates(std::vector<CUploadManager::GroupState>& states) {
  for (const CGroupManagerBase::GroupPtr& g : m_registry.snapshot()) {
    Poco::SharedPtr<CUploadGroup> group = g.cast<CUploadGroup>();
    if (group.isNull()) continue;
    CUploadManager::GroupState state;
    group->getGroupState(state);
    states.push_back(state);
  }
}

void CUploadManagerProxy::publishGroupStates(CUploadManager::ICallback* callback) {
  if (callback == nullptr) return;
  std::vector<CUploadManager::GroupState> states;
  collectStates(states);
  // Runs on the calling thread under m_callbackMutex, and from subscribeToEvents under m_apiMutex
  // too. Neither mutex is recursive, so the callback must not call a method that takes one already
  // held.
  for (const CUploadManager::GroupState& state : states) callback->onGroupStateChanged(state);
}

void CUploadManagerProxy::logFiles(const std::vector<CUploadManager::FileDesc>& files) {
  for (const CUploadManager::FileDesc& f : files) {
    // Upload URLs are signed: their query values are secrets.
    BV_LOG_INFO("\t file url: " << toUtf8(f.fileUrl) << "; file uid: " << f.uid
                                << "; url: " << maskSecrets(f.uploadUrl));
    if (f.headers.empty()) continue;
    BV_LOG_INFO("\t additional http headers: ");
    // Name and value are joined before masking, so that maskSecrets sees which header a value
    // belongs to.
    for (const auto& h : f.headers) BV_LOG_INFO(maskSecrets("\t\t" + h.first + ": " + h.second));
  }
}

}  // namespace bv_transfers
