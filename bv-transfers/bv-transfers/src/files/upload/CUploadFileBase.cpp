/*
 * Carries one local file through its upload and condenses the events of its channels into
 * file-wide reports to the group. A file is either initialised or restored from stored rows, then
 * prepared, and its channels are subscribed to as they are handed out; the last part to complete
 * triggers the completion, and uninitialize ends it all. Two mutexes split the work: m_link->mutex
 * serialises reports and guards the parent, m_stateMtx guards counts, channel lists, pool and
 * flags, and the first is taken before the second. The group is called without m_stateMtx, so it
 * can ask the file for its state.
 */
#include "files/upload/CUploadFileBase.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <thread>

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Runnable.h>
#include <Poco/ThreadPool.h>
#include <Poco/URI.h>

#include "bv-transfers/CSingleton.h"
#include "buffers/CBufferManagerFactory.h"
#include "bvt-core/string_convert.h"
#include "channels/CUploadChannel.h"
#include "db/CChannelsDbInfo.h"
#include "db/CDatabase.h"
#include "db/CDatabaseDumpAnalyzer.h"
#include "db/CFilesDbInfo.h"
#include "groups/CUploadGroup.h"
#include "log/LogLine.h"
#include "porting/IOSResource.h"
#include "porting/PortingLib.h"

namespace bv_transfers {

namespace {

// Returned by getFileSizeInternal in place of an exception; initFromDb swaps it for the smaller
// value below, so it does not reach m_fileSize.
const uint64_t kUnreadableSize = std::numeric_limits<uint64_t>::max();
// What a restored file without channel rows counts when its size cannot
// be read: the 32-bit all-ones value, as the group counts it.
const uint64_t kUnreadableRestoredSize = 0xFFFFFFFFull;

// Logged by both size checks: against the queued size in initializeNoDb and against the remembered
// size in prepareForUpload.
const char kSizeChanged[] =
    "Upload File: Size of the file has changed since the first time it has been added to the "
    "group!";

}  // namespace

// A completion report that runs on the thread pool. It holds the file's
// link, not the file: the file may be gone by the time it runs, and a file
// that was uninitialised meanwhile has no parent to tell.
class CUploadFileBase::AsyncReport : public Poco::Runnable {
 public:
  // Uid and state are copied, so the task needs nothing of the file except the link, which it
  // co-owns.
  AsyncReport(const Poco::SharedPtr<ReportLink>& link, const std::string& uid,
              const CTransferManagerBase::FileState& state)
      : m_link(link), m_uid(uid), m_state(state) {}

  // Deletes itself at the end.
  void run() override {
    // Taken over first, so the early return and a caught exception delete the task too. The lock
    // below lives in the inner scope and is gone before the task drops its hold on the link.
    std::unique_ptr<AsyncReport> self(this);
    try {
      // Held through the whole call: uninitialize needs this mutex to clear the parent, so the
      // group cannot be detached halfway through the report.
      Poco::FastMutex::ScopedLock lock(m_link->mutex);
      CUploadGroup* group = m_link->parentGroup.load();
      if (group == nullptr) return;
      CTransferManagerBase::FileState copy = m_state;
      // The delta is 0 because the bytes were already reported by onProgress; only the final
      // status is news.
      group->onUploadProgress(m_uid, 0, copy, false);
    } catch (const std::exception& e) {
      BV_LOG_ERROR("Exception caught when reporting an upload file's completion: " << e.what());
    }
  }

 private:
  // Shared ownership keeps the mutex alive after the file itself has been destroyed.
  Poco::SharedPtr<ReportLink> m_link;
  std::string m_uid;
  const CTransferManagerBase::FileState m_state;
};

// Leaves the file in one of three conditions: ready for initialize or initFromDb, without a buffer
// manager, or marked as stored for another group. None of them throws from here, so the creator
// has to look at isStoredForAnotherGroup and at the result of prepareForUpload. Without a group
// the id stays -1.
CUploadFileBase::CUploadFileBase(const CUploadManager::FileDesc& desc, CUploadGroup* group,
                                 uint64_t bufferSize)
    : m_fileDesc(desc),
      m_link(new ReportLink),
      m_bufferSize(bufferSize),
      m_groupId(-1),
      m_fileSize(0),
      m_bytesTransferred(0),
      m_completedChannels(0),
      m_cancelReported(false),
      m_bDiscardAllEvents(false),
      m_prepareRequired(true),
      m_completed(false),
      m_completedByPreparation(false),
      m_noSuchUpload(false),
      m_startedOver(false),
      m_queuedSizeKnown(false),
      m_queuedSize(0),
      m_bookmarkResource(nullptr),
      m_poolReleasePending(false),
      m_uninitialized(false),
      m_storedForAnotherGroup(false) {
  m_link->parentGroup.store(group);
  // Stays null when there is no database; each later use of the table checks for that, and the
  // upload then runs without stored rows.
  if (CDatabase* db = CDatabase::getInstance()) m_filesTable = db->getFilesInfo();
  // A group's bucket and id never change: the channels' log prefixes read
  // these copies, so they need neither the parent nor the mutex.
  uint32_t loggedGroup = CBucketSpecificLogger::kNoGroup;
  if (group != nullptr) {
    group->getBucketId(m_bucketId);
    m_groupId = group->getId();
    loggedGroup = static_cast<uint32_t>(m_groupId);
  }
  m_logger.configure(m_bucketId, loggedGroup, m_fileDesc.uid, CBucketSpecificLogger::kNoChannel);

  // Running out of memory is treated like a null result from the factory: m_bufferManager stays
  // null and the check below handles both.
  try {
    m_bufferManager = CBufferManagerFactory::createBufferManager(m_bufferSize);
  } catch (const std::bad_alloc&) {
  }
  // Returning here leaves the path empty and no row inserted. The object can still be called, but
  // prepareForUpload answers DT_FAILURE for it.
  if (m_bufferManager.isNull()) {
    BV_BLOG_ERROR(m_logger, "Failed to create buffer manager");
    return;
  }
  convertFileDescUrlToPath();
  // Stored without asking first: the table refuses a uid that another
  // group holds, and the group acts on that.
  if (!m_filesTable.isNull() &&
      m_filesTable->insert(m_fileDesc, m_groupId) == DbInsertResult::kUidInOtherGroup) {
    BV_BLOG_ERROR(m_logger, "File with id " << m_fileDesc.uid << " belongs to another group");
    // From here on removeFromDb and startOverIfNoSuchUpload keep their hands off the rows of this
    // uid.
    m_storedForAnotherGroup = true;
  }
}

// Does nothing after an explicit uninitialize. Otherwise it takes both mutexes, so the thread that
// drops the last reference must not hold either of them.
CUploadFileBase::~CUploadFileBase() { uninitialize(); }

// Fills m_localPath and leaves m_fileDesc.fileUrl as queued, which is why getOriginalFileDesc can
// still return the bookmark. A resolved bookmark stays acquired until uninitialize, so the path
// remains usable during the upload.
void CUploadFileBase::convertFileDescUrlToPath() {
  std::wstring url = m_fileDesc.fileUrl;
  std::string text;
  string_convert::WStringToString(url, text);
  bool bookmark = false;
  try {
    bookmark = Poco::URI(text).getScheme() == "bookmark";
  } catch (const std::exception&) {  // Not a URL: taken as it is below.
  }
  if (bookmark) {
    BV_BLOG_INFO(m_logger, "Resolving bookmark: " << maskSecrets(text));
    // A repeated conversion gives the earlier resource back first, keeping one release for each
    // acquire.
    if (m_bookmarkResource != nullptr) {
      m_bookmarkResource->release();
      delete m_bookmarkResource;
    }
    m_bookmarkResource = IOSResource::create(text);
    if (m_bookmarkResource != nullptr) {
      m_bookmarkResource->acquire();
      m_bookmarkResource->getUrl(text);
      string_convert::StringToWstring(text, url);
    }
    BV_BLOG_INFO(m_logger, "Bookmark resolved to: " << maskSecrets(text));
  }
  FileUrlToFilePath(url, m_localPath);
}

void CUploadFileBase::getUid(std::string& uid) { uid = m_fileDesc.uid; }

void CUploadFileBase::getBucketUid(std::string& bucketUid) { bucketUid = m_bucketId; }

int CUploadFileBase::getGroupId() { return m_groupId; }

// Adds the delegates to channels made since the last call. The list is swapped out under the
// mutex, so each channel is subscribed once even if two threads call this; the delegates are added
// without the mutex, because an event's own lock may be held by a listener that waits for
// m_stateMtx.
void CUploadFileBase::subscribeNewChannels() {
  CFileChannelsInfo::ChannelList fresh;
  {
    Poco::FastMutex::ScopedLock lock(m_stateMtx);
    if (m_uninitialized) return;
    fresh.swap(m_unsubscribed);
  }
  for (auto& channel : fresh) {
    channel->progressEvent += Poco::delegate(this, &CUploadFileBase::onProgress);
    channel->stateEvent += Poco::delegate(this, &CUploadFileBase::onChannelStateChanged);
  }
  // An uninitialize in between may have unsubscribed these channels before
  // the delegates above were added: they must not outlive it.
  {
    Poco::FastMutex::ScopedLock lock(m_stateMtx);
    if (!m_uninitialized) return;
  }
  for (auto& channel : fresh) {
    channel->progressEvent -= Poco::delegate(this, &CUploadFileBase::onProgress);
    channel->stateEvent -= Poco::delegate(this, &CUploadFileBase::onChannelStateChanged);
  }
}

// m_channels records a channel as transferring from its creation and moves it to completed when
// its part is done, so this yields the parts still to be sent, including ones that failed or have
// not started.
void CUploadFileBase::getChannelsToTransfer(
    std::list<Poco::SharedPtr<ITransferChannel>>& channels) {
  // Must come before the lock below, since it takes m_stateMtx itself, and before the channels are
  // handed out, so that no event of theirs goes unheard.
  subscribeNewChannels();
  Poco::FastMutex::ScopedLock lock(m_stateMtx);
  m_channels.getAllWithState(channels, ITransferChannel::kTransferring);
}

void CUploadFileBase::getChannelVector(std::list<Poco::SharedPtr<ITransferChannel>>& channels) {
  subscribeNewChannels();
  Poco::FastMutex::ScopedLock lock(m_stateMtx);
  m_channels.getAll(channels);
}

// The load alone needs no mutex, but the answer can turn null right afterwards unless the caller
// holds m_link->mutex.
CUploadGroup* CUploadFileBase::getParentGroup() { return m_link->parentGroup.load(); }

uint64_t CUploadFileBase::getFileSize() {
  Poco::FastMutex::ScopedLock lock(m_stateMtx);
  return m_fileSize;
}

void CUploadFileBase::getOriginalFileDesc(CUploadManager::FileDesc& desc) { desc = m_fileDesc; }

bool CUploadFileBase::isPoolAllocatedForTesting() {
  Poco::FastMutex::ScopedLock lock(m_stateMtx);
  return !m_bufferManager.isNull() && m_bufferManager->isAllocated();
}

// Arms the size check in initializeNoDb. It takes no mutex, so call it before another thread can
// prepare the file.
void CUploadFileBase::setQueuedFileSize(uint64_t size) {
  m_queuedSizeKnown = true;
  m_queuedSize = size;
}

uint64_t CUploadFileBase::bytesTransferredNow() {
  Poco::FastMutex::ScopedLock lock(m_stateMtx);
  return m_bytesTransferred;
}

uint32_t CUploadFileBase::completedChannelCount() {
  Poco::FastMutex::ScopedLock lock(m_stateMtx);
  return m_completedChannels;
}

std::string CUploadFileBase::uploadId() {
  Poco::FastMutex::ScopedLock lock(m_stateMtx);
  return m_uploadId;
}

// Changes the id in memory only; the stored row is left as it is.
void CUploadFileBase::setUploadId(const std::string& uploadId) {
  Poco::FastMutex::ScopedLock lock(m_stateMtx);
  m_uploadId = uploadId;
}

// Checks the source and its size but makes no channels, and ignores the digest flag.
dt_error CUploadFileBase::initialize(bool /*computeDigests*/) { return initializeNoDb(); }

uint64_t CUploadFileBase::getFileSizeInternal() {
  std::string path;
  string_convert::WStringToString(m_localPath, path);
  try {
    return Poco::File(path).getSize();
  } catch (const std::exception& e) {
    BV_BLOG_ERROR(m_logger, "Exception caught when accessing the file: " << e.what());
  }
  return kUnreadableSize;
}

// Checks the source and restarts the tracker without touching stored rows or channels. That makes
// it usable both for a new file and for one whose channels already exist. m_fileSize changes only
// when the checks pass.
dt_error CUploadFileBase::initializeNoDb() {
  {
    Poco::FastMutex::ScopedLock lock(m_stateMtx);
    // A file muted by an earlier error or completion reports again from here on.
    m_bDiscardAllEvents = false;
  }
  std::string path;
  string_convert::WStringToString(m_localPath, path);
  BV_BLOG_INFO(m_logger, "Initializing upload of a file with id " << m_fileDesc.uid
                                                                  << ". File path: " << path);
  uint64_t size = 0;
  try {
    size = Poco::File(path).getSize();
  } catch (const std::exception& e) {
    BV_BLOG_ERROR(m_logger, "Exception caught when accessing the file: " << e.what());
    return DT_LOCAL_FILE_ERROR;
  }
  // The group counted the queued size, and a single-part URL was made for
  // it: a source that changed since is not sent.
  if (m_queuedSizeKnown && size != m_queuedSize) {
    BV_BLOG_ERROR(m_logger, kSizeChanged);
    return DT_FILE_SIZE_MISMATCH;
  }
  {
    Poco::FastMutex::ScopedLock lock(m_stateMtx);
    m_fileSize = size;
  }
  m_tracker.Start(size);
  return DT_SUCCESS;
}

// Rebuilds one channel for each stored row and derives the counts from the rows, not from the
// disk. With parts of 5, 5 and 2 MB of which the first two are completed, the file size becomes 12
// MB, the bytes sent 10 MB and the completed channels 2. The disk is compared with that size
// later, in prepareForUpload.
void CUploadFileBase::initFromDb(std::string& uploadId, bool /*verify*/, bool completed) {
  std::vector<CChannelsDbInfo::ChannelInfo> records;
  if (CDatabaseDumpAnalyzer* analyzer = CSingleton<CDatabaseDumpAnalyzer>::getInstance())
    analyzer->getChannelsForUploadFile(m_fileDesc.uid, records);
  BV_BLOG_INFO(m_logger, "Extracted from DB " << records.size()
                                              << " upload channels for file with id "
                                              << m_fileDesc.uid);
  uint64_t size = 0;
  uint32_t completedCount = 0;
  uint64_t completedBytes = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const CChannelsDbInfo::ChannelInfo& record = records[i];
    // createChannel locks m_stateMtx itself, so this loop must run without it. The row's position
    // becomes the channel's index.
    Poco::SharedPtr<ITransferChannel> channel =
        createChannel(record.url, record.localOffset, record.bytesToUpload, record.httpHeaders,
                      static_cast<unsigned>(i), false);
    if (record.state == ITransferChannel::kCompleted) {
      ++completedCount;
      completedBytes += record.bytesToUpload;
      m_tracker.AddData(static_cast<int64_t>(record.bytesToUpload));
      if (!channel.isNull()) {
        Poco::FastMutex::ScopedLock lock(m_stateMtx);
        m_channels.setState(channel.get(), ITransferChannel::kCompleted);
      }
    }
    size += record.bytesToUpload;
  }
  if (records.empty()) {
    size = getFileSizeInternal();
    if (size == kUnreadableSize) size = kUnreadableRestoredSize;
  }
  Poco::FastMutex::ScopedLock lock(m_stateMtx);
  m_fileSize = size;
  m_completedChannels = completedCount;
  m_bytesTransferred = completedBytes;
  // With all parts sent there is nothing left to hear from channels. The completed argument says
  // whether the completion was confirmed too; if not, prepareForUpload tries it again.
  if (!records.empty() && completedCount == records.size()) {
    m_bDiscardAllEvents = true;
    m_completed = completed;
  }
  // Forces a look at the local file before sending goes on, as it may have changed since the rows
  // were stored.
  m_prepareRequired = true;
  m_uploadId = uploadId;
}

// Call with m_stateMtx held. The test for empty matters: a file whose channels are not made yet
// has 0 of 0 completed and must not count as done.
bool CUploadFileBase::allChannelsCompleted() const {
  return !m_channels.empty() && m_completedChannels == m_channels.size();
}

// Works in three steps: retry a completion that was never confirmed, make sure the buffer pool
// exists, then check the source and make channels if there are none. DT_SUCCESS does not promise a
// completed file: a failed completion also returns it and reaches the group through the
// asynchronous report.
dt_error CUploadFileBase::prepareForUpload() {
  bool completeNow = false;
  CTransferManagerBase::FileState state;
  {
    Poco::FastMutex::ScopedLock lock(m_stateMtx);
    if (allChannelsCompleted() && !m_completed) {
      completeNow = true;
      state = getFileStateInternal();
      // Tells the resetErrorState of the same resume that the completion has been tried already.
      m_completedByPreparation = true;
    }
  }
  if (completeNow) {
    // Every part was sent before a restart, the completion was never
    // confirmed. The caller holds the group's mutex: the report goes out
    // from the pool.
    const bool confirmed = callOnComplete();
    // Starting over is considered only after a failed completion. When it happens, control falls
    // through with no channels and the file is initialised like a new one.
    if (confirmed || !startOverIfNoSuchUpload()) {
      endFile(state, confirmed, true);
      return DT_SUCCESS;
    }
    // Without channels now: initialised again below, in this preparation.
  }
  bool noChannels = false;
  uint64_t remembered = 0;
  {
    Poco::FastMutex::ScopedLock lock(m_stateMtx);
    if (m_bufferManager.isNull()) {
      BV_BLOG_ERROR(m_logger, "Upload file has no buffer manager, it cannot be sent");
      return DT_FAILURE;
    }
    if (!m_bufferManager->isAllocated()) m_bufferManager->allocateMemoryPool();
    // Cancels a release still waiting for old channels to stop; otherwise the last of them would
    // take away the pool this upload is about to use.
    m_poolReleasePending = false;
    if (!m_prepareRequired) return DT_SUCCESS;
    noChannels = m_channels.empty();
    // Kept aside because initializeNoDb overwrites m_fileSize with the size now on disk.
    remembered = m_fileSize;
  }
  // Called without m_stateMtx, which both functions take themselves.
  dt_error r = noChannels ? initialize(false) : initializeNoDb();
  Poco::FastMutex::ScopedLock lock(m_stateMtx);
  // Existing channels cover fixed byte ranges, so their sum must still match: parts totalling 12
  // MB against a file that is now 13 MB end here. A file without channels is exempt, as its
  // remembered size may simply be the initial 0.
  if (r == DT_SUCCESS && !noChannels && m_fileSize != remembered) {
    BV_BLOG_ERROR(m_logger, kSizeChanged);
    r = DT_FILE_SIZE_MISMATCH;
  }
  if (r == DT_SUCCESS) {
    if (!noChannels) m_prepareRequired = false;
    return r;
  }
  // A file that cannot be sent holds no pool: no channel of it transfers
  // during a preparation, so it goes now.
  releasePoolWhenIdle();
  return r;
}

// A missing pool, or one about to be released, also calls for a preparation, because
// prepareForUpload is what allocates the pool and cancels a pending release.
bool CUploadFileBase::isPrepareForUploadRequired() {
  Poco::FastMutex::ScopedLock lock(m_stateMtx);
  return m_prepareRequired || m_bufferManager.isNull() || !m_bufferManager->isAllocated() ||
         m_poolReleasePending;
}

// Call with m_stateMtx held. The status is only ever completed or transferring; callers that
// report an error or an end overwrite status and errorType in their copy.
CTransferManagerBase::FileState CUploadFileBase::getFileStateInternal() {
  CTransferManagerBase::FileState state = {};
  state.bytesTransferred = m_bytesTransferred;
  state.bytesTotal = m_fileSize;
  state.bytesPerSecond = m_tracker.GetLastTransferSpeed();
  state.estimatedEta = m_tracker.GetEtaMs();
  state.errorType = transfer_defs::FILE_ERROR_NONE;
  // An empty file counts as fully sent, which also keeps the division below away from zero.
  if (m_fileSize == 0) {
    state.percentTransferred = 100.0f;
  } else {
    // Multiplied before dividing, and divided as a double, so fractions survive: 50 of 400 bytes
    // gives 5000 / 400 = 12.5.
    state.percentTransferred =
        static_cast<float>(static_cast<double>(m_bytesTransferred * 100) / m_fileSize);
  }
  // Sent is not yet completed: with 3 of 3 channels done but the completion unconfirmed,
  // m_completed is false and the file still reads as transferring. Having no channels is accepted
  // only for a file of size 0.
  const bool allDone = m_completedChannels == m_channels.size() &&
                       (!m_channels.empty() || m_fileSize == 0) && m_completed;
  state.status = allDone ? CTransferManagerBase::FILE_STATUS_COMPLETED
                         : CTransferManagerBase::FILE_STATUS_TRANSFERRING;
  return state;
}

void CUploadFileBase::getFileState(CTransferManagerBase::FileState& state) {
  Poco::FastMutex::ScopedLock lock(m_stateMtx);
  state = getFileStateInternal();
}

// Returns null if the channel cannot be made, and then nothing is registered. Otherwise the file
// co-owns the channel while the channel holds a plain pointer back, which is why
// setParent(nullptr) is called before the file lets go.
Poco::SharedPtr<ITransferChannel> CUploadFileBase::createChannel(const std::string& url,
                                                                 uint64_t offset, uint64_t size,
                                                                 const HttpHeaders& headers,
                                                                 unsigned index, bool isNew) {
  Poco::SharedPtr<ITransferBufferManager> buffers;
  {
    Poco::FastMutex::ScopedLock lock(m_stateMtx);
    buffers = m_bufferManager;
  }
  // Made without the mutex: the channel asks this file for its ids.
  Poco::SharedPtr<ITransferChannel> channel;
  try {
    CUploadChannel* made = new (std::nothrow)
        CUploadChannel(url, m_localPath, offset, size, headers, this, index, buffers, isNew);
    if (made == nullptr) return channel;
    channel = made;
  } catch (const std::exception& e) {
    BV_BLOG_ERROR(m_logger, "Unable to create upload channel: " << e.what());
    return channel;
  }
  Poco::FastMutex::ScopedLock lock(m_stateMtx);
  // Registered under one lock in both lists; events are heard only once subscribeNewChannels has
  // picked the channel up.
  m_channels.add(channel, ITransferChannel::kTransferring);
  m_unsubscribed.push_back(channel);
  return channel;
}

// Runs on a channel's thread. The report mutex is held to the end, so reports reach the group one
// at a time, while m_stateMtx covers only the counting.
void CUploadFileBase::onProgress(const long long& delta) {
  Poco::FastMutex::ScopedLock report(m_link->mutex);
  CTransferManagerBase::FileState state;
  {
    Poco::FastMutex::ScopedLock lock(m_stateMtx);
    // A negative delta takes bytes back and stops at zero. From 100, a delta of -30 is added as an
    // unsigned value that wraps round to 70, while -150 exceeds the count and gives 0.
    if (delta < 0 && static_cast<uint64_t>(-delta) > m_bytesTransferred)
      m_bytesTransferred = 0;
    else
      m_bytesTransferred += static_cast<uint64_t>(delta);
    m_tracker.AddData(delta);
    // Checked after counting, so the totals stay right while reports are muted.
    if (m_bDiscardAllEvents) {
      BV_BLOG_WARNING(m_logger, "Discarding progress event");
      return;
    }
    state = getFileStateInternal();
    if (!m_bufferManager.isNull()) m_bufferManager->updateTransferSpeed(state.bytesPerSecond);
  }
  // Null once uninitialize has run; the bytes are counted by then but nobody is told.
  CUploadGroup* group = m_link->parentGroup.load();
  if (group == nullptr) return;
  std::string uid = m_fileDesc.uid;
  group->onUploadProgress(uid, delta, state, false);
}

// Call with m_stateMtx held. Frees the pool at once if no channel is moving data; otherwise it
// pauses the moving ones and leaves a pending mark that onChannelStateChanged acts on when the
// last has stopped.
void CUploadFileBase::releasePoolWhenIdle() {
  if (m_bufferManager.isNull()) return;
  // m_transferring holds the channels that reported they are running. The states in m_channels
  // would not do, as they say transferring from creation on.
  if (m_transferring.empty()) {
    m_bufferManager->deallocateMemoryPool();
    m_poolReleasePending = false;
    return;
  }
  // Taking the pool from channels that still move data would leave them
  // asking for buffers in a loop until the engine stops them: they pause
  // (pause only sets a flag, safe on a channel thread), and the last one
  // to stop transferring lets the pool go.
  m_poolReleasePending = true;
  // m_transferring has only const pointers for comparison, so the channels to pause are looked up
  // in the full list.
  CFileChannelsInfo::ChannelList all;
  m_channels.getAll(all);
  for (auto& channel : all)
    if (m_transferring.count(channel.get()) != 0) channel->pause();
}

// Handles an event in a fixed order: drop those of retired channels, track who is moving data,
// drop what comes after the file's end, count completions, and only then act with m_stateMtx
// released. The report mutex is held throughout, so two channels cannot both act as the last or
// the first.
void CUploadFileBase::onChannelStateChanged(const void* sender,
                                            const ITransferChannel::StateEventData& data) {
  // Used mainly as an identity to find the channel in the lists, so the sender must be the
  // ITransferChannel pointer itself.
  const ITransferChannel* channel = static_cast<const ITransferChannel*>(sender);
  Poco::FastMutex::ScopedLock report(m_link->mutex);
  CUploadGroup* group = m_link->parentGroup.load();
  CTransferManagerBase::FileState state;
  bool lastPart = false;
  {
    Poco::FastMutex::ScopedLock lock(m_stateMtx);
    // A late completion from an abandoned upload would otherwise count towards the new one.
    // Because m_retired still owns these channels, a new channel cannot reuse one of their
    // addresses and be mistaken for them.
    const bool retired =
        std::find_if(m_retired.begin(), m_retired.end(),
                     [channel](const Poco::SharedPtr<ITransferChannel>& c) {
                       return c.get() == channel;
                     }) != m_retired.end();
    if (retired) {
      BV_BLOG_WARNING(m_logger, "Upload file: Discarding state event from a channel of an upload "
                                "that was given up. State: "
                                    << static_cast<unsigned>(data.state));
      return;
    }
    // Done before muted events are dropped: a pending pool release depends on seeing each channel
    // stop, even after the file has ended.
    if (data.state == ITransferChannel::kTransferring)
      m_transferring.insert(channel);
    else
      m_transferring.erase(channel);

    if (m_bDiscardAllEvents || group == nullptr) {
      if (group == nullptr)
        BV_BLOG_WARNING(m_logger,
                        "Upload file: Discarding state event from channel since the file has "
                        "no parent group. State: "
                            << static_cast<unsigned>(data.state));
      else
        BV_BLOG_WARNING(m_logger,
                        "Upload file: Discarding state event from channel since "
                        "m_bDiscardAllEvents is set. State: "
                            << static_cast<unsigned>(data.state));
      if (data.state == ITransferChannel::kTransferring && !m_bufferManager.isNull() &&
          (m_poolReleasePending || !m_bufferManager->isAllocated())) {
        // The file has ended and its pool is gone or going: a channel that
        // starts now would only spin on buffers.
        CFileChannelsInfo::ChannelList all;
        m_channels.getAll(all);
        for (auto& c : all)
          if (c.get() == channel) c->pause();
      }
      if (m_poolReleasePending && m_transferring.empty()) releasePoolWhenIdle();
      return;
    }
    // Taken before this event is counted, so it still says transferring; the branches below set
    // the final status.
    state = getFileStateInternal();
    state.errorType = data.error;
    ITransferChannel::State before = ITransferChannel::kTransferring;
    const bool completedBefore = m_channels.getState(channel, before) && before == ITransferChannel::kCompleted;
    if (data.state == ITransferChannel::kCompleted && completedBefore) {
      // A part that completed as the engine stopped is sent again when it
      // starts up; counting it twice would complete the file with a part
      // missing.
      BV_BLOG_WARNING(m_logger, "A channel that had completed completed again; counted once");
    } else if (data.state == ITransferChannel::kCompleted) {
      ++m_completedChannels;
      m_channels.setState(channel, ITransferChannel::kCompleted);
      BV_BLOG_INFO(m_logger, "One of the channels has successfully completed upload!");
      BV_BLOG_INFO(m_logger, "Channels completed: " << m_completedChannels << " out of "
                                                    << m_channels.size());
      // Reached once per set of channels, since repeated completions are not counted. With three
      // channels the third one makes 3 == 3; the completion itself waits until m_stateMtx is free,
      // because completeFile takes it.
      if (m_completedChannels == m_channels.size()) {
        lastPart = true;
        releasePoolWhenIdle();
      }
    }
  }

  std::string uid = m_fileDesc.uid;
  switch (data.state) {
    case ITransferChannel::kFailed: {
      BV_BLOG_INFO(m_logger,
                   "One of the channels has signaled an error, putting a file into errored state!");
      // Runs with m_link->mutex held and m_stateMtx free. It must not call uninitialize or
      // anything else that takes the report mutex, as that mutex is not recursive.
      onError();
      state.status = CTransferManagerBase::FILE_STATUS_ERRORED;
      group->onUploadProgress(uid, 0, state, false);
      // Muting comes after the report, and the report mutex keeps other channels out in between.
      // Failures of further channels are therefore dropped until a reset or a new preparation.
      Poco::FastMutex::ScopedLock lock(m_stateMtx);
      releasePoolWhenIdle();
      m_bDiscardAllEvents = true;
      break;
    }
    case ITransferChannel::kCompleted:
      // Reported directly: a channel's thread takes the file's mutex first and the group's second,
      // as the lock order wants.
      if (lastPart) completeFile(state, false);
      break;
    case ITransferChannel::kCancelled: {
      // Each channel of a cancelled file may signal this, but onCancel runs for the first one
      // only. No report goes to the group from this branch.
      bool first = false;
      {
        Poco::FastMutex::ScopedLock lock(m_stateMtx);
        first = !m_cancelReported;
        m_cancelReported = true;
      }
      if (first) {
        BV_BLOG_INFO(m_logger,
                     "One of the channels has signaled that it has moved to canceled state!");
        onCancel();
      }
      break;
    }
    default:
      break;
  }
  // This event may have been the one that emptied m_transferring while a release was pending.
  Poco::FastMutex::ScopedLock lock(m_stateMtx);
  if (m_poolReleasePending && m_transferring.empty()) releasePoolWhenIdle();
}

// Meant to be called during onComplete: callOnComplete clears the flag beforehand, and
// startOverIfNoSuchUpload reads it afterwards.
void CUploadFileBase::setNoSuchUpload() {
  Poco::FastMutex::ScopedLock lock(m_stateMtx);
  m_noSuchUpload = true;
}

// Clears the answer of an earlier attempt first, so that only this one can lead to starting over.
// Call without m_stateMtx.
bool CUploadFileBase::callOnComplete() {
  {
    Poco::FastMutex::ScopedLock lock(m_stateMtx);
    m_noSuchUpload = false;
  }
  return onComplete();
}

// Turns the file back into one without channels, upload id or counts, and returns true if it did;
// the caller must then initialise it again. It happens at most once per object, so a service that
// keeps denying the upload cannot cause an endless loop.
bool CUploadFileBase::startOverIfNoSuchUpload() {
  CFileChannelsInfo::ChannelList old;
  std::string oldId;
  {
    Poco::FastMutex::ScopedLock lock(m_stateMtx);
    if (!m_noSuchUpload || m_startedOver || m_storedForAnotherGroup || m_uninitialized)
      return false;
    m_noSuchUpload = false;
    m_startedOver = true;
    oldId = m_uploadId;
    m_channels.getAll(old);
    m_channels.clear();
    m_unsubscribed.clear();  // Those were never listened to.
    m_transferring.clear();
    // Kept, not dropped: their late events have to be recognised, and uninitialize still has to
    // remove their delegates.
    m_retired.insert(m_retired.end(), old.begin(), old.end());
    m_uploadId.clear();
    m_completedChannels = 0;
    m_bytesTransferred = 0;
    m_completed = false;
    m_completedByPreparation = false;
    m_bDiscardAllEvents = false;
    m_prepareRequired = true;
  }
  BV_BLOG_WARNING(m_logger, "The service knows no upload with id "
                                << oldId << "; sending the file again under a new upload");
  // A channel's own mutex comes after the group's: safe in a preparation.
  for (auto& channel : old) channel->setParent(nullptr);
  // Rows first, then the id: a file restored with the old id and no rows
  // only initialises again.
  if (CDatabase* db = CDatabase::getInstance()) {
    Poco::SharedPtr<CChannelsDbInfo> channels = db->getChannelsInfo();
    if (!channels.isNull()) channels->remove(m_fileDesc.uid);
  }
  if (!m_filesTable.isNull()) m_filesTable->setUploadId(m_fileDesc.uid, std::string());
  return true;
}

// Tries the completion and reports the outcome. Pass async as true when the caller holds the
// group's mutex, as a direct report would take the locks in the wrong order.
void CUploadFileBase::completeFile(CTransferManagerBase::FileState& state, bool async) {
  endFile(state, callOnComplete(), async);
}

// Records and reports the outcome of a completion already tried. A refusal leaves m_completed
// false, so a later resume can try again. A direct report needs m_link->mutex held by the caller;
// the asynchronous one takes it on its own thread.
void CUploadFileBase::endFile(CTransferManagerBase::FileState& state, bool confirmed,
                              bool async) {
  if (confirmed) {
    state.status = CTransferManagerBase::FILE_STATUS_COMPLETED;
    // Stored before the group hears of it, so a restart right after the report finds the file
    // completed.
    if (!m_filesTable.isNull()) m_filesTable->setCompleted(m_fileDesc.uid, true);
  } else {
    state.status = CTransferManagerBase::FILE_STATUS_ERRORED;
    state.errorType = transfer_defs::FILE_ERROR_SERVER_REFUSED;
  }
  {
    Poco::FastMutex::ScopedLock lock(m_stateMtx);
    if (confirmed) m_completed = true;
    m_bDiscardAllEvents = true;
  }
  if (async) {
    sendAsyncProgress(state);
  } else if (CUploadGroup* group = m_link->parentGroup.load()) {
    std::string uid = m_fileDesc.uid;
    group->onUploadProgress(uid, 0, state, false);
  }
}

// The task deletes itself in run, so it must not be touched once started. If the pool refuses it,
// run has not begun and the pointer is still good for the thread below.
void CUploadFileBase::sendAsyncProgress(const CTransferManagerBase::FileState& state) {
  AsyncReport* task = new AsyncReport(m_link, m_fileDesc.uid, state);
  try {
    Poco::ThreadPool::defaultPool().start(*task);
    return;
  } catch (const Poco::Exception& e) {
    BV_BLOG_WARNING(m_logger, "No pool thread for the completion report: " << e.displayText());
  }
  // A busy pool must not lose the report: it gets a thread of its own.
  std::thread([task] { task->run(); }).detach();
}

// Has three outcomes for a muted file: with parts left it only lets events through again, with all
// parts sent but unconfirmed it retries the completion, and a completed file stays muted.
void CUploadFileBase::resetErrorState() {
  BV_BLOG_INFO(m_logger, "Upload file: resetting errored flag");
  CTransferManagerBase::FileState state;
  {
    Poco::FastMutex::ScopedLock lock(m_stateMtx);
    // A preparation of this resume has just tried the completion: a second
    // call would report a second end (and fail against a completed upload).
    const bool triedByPreparation = m_completedByPreparation;
    // Used up by this call, so the next resume may try the completion again.
    m_completedByPreparation = false;
    if (!m_bDiscardAllEvents) return;
    if (!allChannelsCompleted()) {
      m_bDiscardAllEvents = false;
      return;
    }
    if (m_completed || triedByPreparation) return;
    state = getFileStateInternal();
  }
  // A failed completion is tried once more; the caller holds the group's
  // mutex, so the report goes out from the pool.
  completeFile(state, true);
}

// Ends the file with an error when its source changes. A file that is already muted, by an error
// or by completion, ignores the change.
void CUploadFileBase::fileChangeDetected(files_watch::FileSystemEvent& /*event*/) {
  Poco::FastMutex::ScopedLock report(m_link->mutex);
  CTransferManagerBase::FileState state;
  {
    Poco::FastMutex::ScopedLock lock(m_stateMtx);
    if (m_bDiscardAllEvents) return;
    // Set together with the check under one lock, so a burst of change events yields a single
    // report and later channel events are dropped.
    m_bDiscardAllEvents = true;
    state = getFileStateInternal();
  }
  BV_BLOG_WARNING(m_logger, "Change detected in file");
  state.status = CTransferManagerBase::FILE_STATUS_ERRORED;
  state.errorType = transfer_defs::FILE_ERROR_FILE_CHANGED;
  if (CUploadGroup* group = m_link->parentGroup.load()) {
    std::string uid = m_fileDesc.uid;
    group->onUploadProgress(uid, 0, state, true);
  }
  onChange();
}

// Moves everything the file owns into locals under both mutexes, then detaches and releases it
// without them. Later calls return at once. The caller must not hold m_link->mutex, nor a lock
// that a report in flight needs.
void CUploadFileBase::uninitialize() {
  IOSResource* bookmark = nullptr;
  CFileChannelsInfo::ChannelList channels;
  Poco::SharedPtr<ITransferBufferManager> buffers;
  {
    // Lock order: report mutex, then state mutex. Waits for a report in
    // flight, so that none reaches the group after this returns.
    Poco::FastMutex::ScopedLock report(m_link->mutex);
    Poco::FastMutex::ScopedLock lock(m_stateMtx);
    if (m_uninitialized) return;
    m_uninitialized = true;
    // A completion report still queued in the pool finds null here and ends quietly.
    m_link->parentGroup.store(nullptr);
    bookmark = m_bookmarkResource;
    m_bookmarkResource = nullptr;
    m_channels.getAll(channels);
    // Retired channels lost their parent earlier but may still carry delegates to this object.
    channels.insert(channels.end(), m_retired.begin(), m_retired.end());
    m_channels.clear();
    m_retired.clear();
    m_unsubscribed.clear();
    m_transferring.clear();
    m_poolReleasePending = false;
    buffers = m_bufferManager;
    // The local reference keeps the buffer manager until the function ends, so if it is the last
    // one, destruction happens after the channels are detached and outside the mutexes.
    m_bufferManager = nullptr;
  }
  // Without the mutexes: a listener that waits for them holds its
  // delegate's own lock, which unsubscribing takes.
  for (auto& channel : channels) {
    channel->progressEvent -= Poco::delegate(this, &CUploadFileBase::onProgress);
    channel->stateEvent -= Poco::delegate(this, &CUploadFileBase::onChannelStateChanged);
    channel->setParent(nullptr);
  }
  // Given back only after the channels are detached, since they read through the path it opened.
  if (bookmark != nullptr) {
    bookmark->release();
    delete bookmark;
  }
}

// Needs no mutex: the flag is set in the constructor and not changed afterwards.
bool CUploadFileBase::isStoredForAnotherGroup() { return m_storedForAnotherGroup; }

// Deletes the channel rows before the file's own row, so an interruption cannot leave channel rows
// without their file.
void CUploadFileBase::removeFromDb() {
  // The rows of that uid are the other group's.
  if (m_fileDesc.uid.empty() || m_storedForAnotherGroup) return;
  if (CDatabase* db = CDatabase::getInstance()) {
    Poco::SharedPtr<CChannelsDbInfo> channels = db->getChannelsInfo();
    if (!channels.isNull()) channels->remove(m_fileDesc.uid);
  }
  if (!m_filesTable.isNull()) m_filesTable->remove(m_fileDesc.uid);
}

}  // namespace bv_transfers
