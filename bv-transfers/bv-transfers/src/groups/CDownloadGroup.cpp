/*
 * Keeps the list of files of one download group and turns the events of its files into a state for
 * the application. Descriptions go to the engine, initFiles makes them into pending files on the
 * engine's thread, popFileForTransfer prepares them and hands them out one by one, and
 * removeFileTransfered takes them back. Progress events update the file's entry first and the
 * group's state after it. m_mutex guards the list and the state, and a file's own mutex comes
 * before it, so files are made, reset and uninitialised with m_mutex free. Work of that kind found
 * under the mutex waits in m_toReset and m_toRecreate until it is released.
 */
#include "groups/CDownloadGroup.h"

#include <new>

#include "bv-transfers/CSingleton.h"
#include "db/CDatabase.h"
#include "db/CDatabaseDumpAnalyzer.h"
#include "db/CDownloadGroupsDbInfo.h"
#include "engine/IDownloadEngineCallback.h"
#include "files/CDownloadFile.h"
#include "rest/error_type_convert.h"
#include "utils/CFileUrlResolver.h"
#include "utils/os_safe_filenames.h"

namespace bv_transfers {

namespace {

typedef CTransferManagerBase TMB;

std::wstring resolveFolder(const std::wstring& url) {
  std::wstring copy = url;
  std::wstring path;
  CFileUrlResolver::resolve(copy, path, nullptr);
  return path;
}

// Leaves the ids for the sender to fill in: onDownloadProgressNoLock does it for events that pass
// through the group, sendEventDueToFileError for those it sends itself.
TMB::FileState fileState(TMB::FileStatus status, int32_t errorType, uint64_t transferred,
                         uint64_t total) {
  TMB::FileState s;
  s.groupId = 0;
  s.status = status;
  s.errorType = errorType;
  s.bytesTransferred = transferred;
  s.bytesTotal = total;
  s.bytesPerSecond = 0;
  s.percentTransferred = 0;
  s.estimatedEta = 0;
  return s;
}

}  // namespace

// Keeps the folder in two forms: the resolved path goes into the state the application sees, while
// the URL goes to the files and into the group's row.
CDownloadGroup::CDownloadGroup(const TransferGroupInitParams& params)
    : CGroupBase<CDownloadManager::ICallback>(params),
      m_cancelled(false),
      m_minMultipartSize(params.minMultipartSize),
      m_downloadFolder(resolveFolder(params.downloadFolder)),
      m_engine(params.engineCallback),
      m_downloadFolderUrl(params.downloadFolder),
      m_lastToldStatus(CTransferManagerBase::GROUP_STATUS_NONE) {
  m_state.bucketType = m_bucketType;
  m_state.groupId = m_groupId;
  m_state.bucketId = m_bucketId;
  m_state.empty = true;
  m_state.downloadFolder = m_downloadFolder;
  if (CDatabase* db = CDatabase::getInstance()) m_groupsTable = db->getDownloadGroupsInfo();
  // A group restored from the database has its row already and gets its files through
  // loadInfoFromDb. Without a database m_groupsTable is not set here, which is why its later uses
  // test it.
  if (params.newGroup && m_groupsTable) {
    CDownloadGroupsDbInfo::GroupInfo row;
    row.bucketUid = m_bucketId;
    row.bucketToken = m_bucketToken;
    row.bucketType = m_bucketType;
    row.expirationDate = m_tokenExpires;
    row.groupId = m_groupId;
    row.paused = false;
    row.retryCount = m_retryCounter;
    row.downloadPath = m_downloadFolderUrl;
    m_groupsTable->insert(row);
  }
}

CDownloadGroup::~CDownloadGroup() { unregisterAtRestarter(); }

// --- API thread ---

void CDownloadGroup::queueFiles(std::vector<CDownloadManager::FileDownloadDetails>& files) {
  // Nothing is listed yet: the files appear in m_files once initFiles has run on the engine's
  // thread.
  if (m_engine) m_engine->requestFilesInit(this, files);
}

// Removes files in one of two ways. A pending one leaves the list at once; one the engine has
// taken is marked invalid and cancelled, and leaves in removeFileTransfered when the engine hands
// it back. Locals are destroyed in reverse order, so released, declared before the lock, outlives
// it.
void CDownloadGroup::dequeueFile(std::vector<CDownloadManager::FileDownloadDetails>& files) {
  FileList released;  // Let go after the mutex: a file's end waits for its events.
  Poco::FastMutex::ScopedLock lock(m_mutex);
  FileList cancel;
  bool removedNow = false;
  for (const CDownloadManager::FileDownloadDetails& d : files) {
    CDownloadFileStatsList::iterator it = m_files.FindByFileId(d.fileId);
    FilePtr file = m_files.GetFileWithId(d.fileId);
    const bool hasEntry = it != m_files.end();
    // An unknown id counts as pending too, which leads it to the check that skips it instead of to
    // the cancel list.
    const bool wasPending = !hasEntry || it->second.pending;
    if (hasEntry) {
      it->second.valid = false;
      // A change-cancel in flight: the hand-back only removes it.
      it->second.reinitialize = false;
    }
    m_resumeWhenHandedBack.erase(d.fileId);
    if (wasPending || file.isNull()) {
      if (!hasEntry) continue;
      // Not started (or nothing left to stop): it goes now, with its rows,
      // so that the engine never takes it and a restart does not bring it
      // back.
      m_tracker.DecreaseBytesTransfered(it->second.bytesTransferred);
      m_tracker.DecreaseTotal(it->second.bytesTotal);
      if (!file.isNull()) {
        file->removeFromDb();
        released.push_back(file);
      }
      m_files.Remove(d.fileId);
      removedNow = true;
    } else {
      cancel.push_back(file);
    }
  }
  if (!cancel.empty() && m_engine) m_engine->requestDownloadCancel(cancel);
  // The flag is part of the state told to the application, so it is brought up to date before the
  // computation below sends that state.
  updateGroupEmptyFlag();
  // The reason NONE makes the computation look for completion: with A completed and B pending,
  // removing B leaves a group whose files are all completed.
  if (removedNow) updateGroupStateComputation(true, TMB::FILE_STATUS_NONE);
  // With the last event placed at the epoch, the next progress event is not held back by the
  // interval between events.
  m_lastEventTime = Poco::Timestamp(0);
}

// Adds up the bytes afresh instead of relying on the last event. With 50 of 200 bytes the
// percentage is 50 * 100 / 200 = 25, and a total of 0 gives 0 without dividing.
int CDownloadGroup::getGroupState(CDownloadManager::GroupState& out) {
  Poco::FastMutex::ScopedLock lock(m_mutex);
  uint64_t transferred = 0;
  for (auto& e : m_files) transferred += e.second.bytesTransferred;
  m_state.bytesTransferred = transferred;
  m_state.bytesTotal = totalOf(m_files);
  m_state.percentTransferred =
      m_state.bytesTotal == 0
          ? 0.0f
          : static_cast<float>(static_cast<double>(transferred) * 100.0 / static_cast<double>(m_state.bytesTotal));
  m_state.retryCounter = m_retryCounter;
  out = m_state;
  // Speed and estimate are blanked in the caller's copy alone; m_state keeps the values last
  // computed.
  if (m_state.empty) {
    out.bytesPerSecond = 0;
    out.estimatedEta = 0;
  }
  return 0;
}

// Cancels what the engine is working on and drops what is still waiting. The entries of active
// files stay in the list until the engine has handed them back.
void CDownloadGroup::cancelGroup() {
  FileList released;  // Let go after the mutex.
  Poco::FastMutex::ScopedLock lock(m_mutex);
  FileList active;
  for (auto& e : m_files) {
    if (CDownloadFileStatsList::isActive(e.second)) {
      active.push_back(e.second.file);
      // An invalid entry no longer counts, so removeFileTransfered removes it after the cancel
      // instead of keeping it.
      e.second.valid = false;
    }
    e.second.reinitialize = false;  // Nothing comes back in a cancelled group.
    // Holds a reference so that RemoveAllPending does not destroy the last one while the mutex is
    // held.
    if (e.second.pending && !e.second.file.isNull()) released.push_back(e.second.file);
  }
  m_resumeWhenHandedBack.clear();
  if (m_engine) m_engine->requestDownloadCancel(active);
  unregisterAtRestarter();
  m_files.RemoveAllPending();
  removeFromDb();
  // Read by removeFileTransfered and makePendingFiles, which then bring no file back into the
  // list.
  m_cancelled = true;
}

// For callers that hold m_mutex already; isPaused would lock it a second time, and a FastMutex is
// not made for that.
bool CDownloadGroup::isPausedLocked() { return m_state.paused; }

bool CDownloadGroup::isPaused() {
  Poco::FastMutex::ScopedLock lock(m_mutex);
  return m_state.paused;
}

bool CDownloadGroup::isEmpty() {
  Poco::FastMutex::ScopedLock lock(m_mutex);
  return m_state.empty;
}

bool CDownloadGroup::isCanceled() {
  Poco::FastMutex::ScopedLock lock(m_mutex);
  return m_cancelled;
}

// --- Engine thread ---

void CDownloadGroup::initFiles(std::vector<CDownloadManager::FileDownloadDetails>& files) {
  // Files already queued are not made twice (a second object would
  // rewrite the first one's rows).
  std::set<std::string> present;
  {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    // Invalid entries are on their way out and do not make a new request for the same id a
    // duplicate.
    for (auto& e : m_files)
      if (e.second.valid) present.insert(e.first);
  }
  // Made without the group mutex: a file's initialisation takes its own
  // mutex, which comes before the group's.
  std::vector<MadeFile> made;
  for (const CDownloadManager::FileDownloadDetails& original : files) {
    MadeFile m;
    m.details = original;
    // Done before the file is made, so that the file and its list entry get the same path.
    os_safe_filenames::replaceUnsafeCharsInPath(m.details.path);
    // The insert tests and records in one step, so repeats within one call are caught as well: of
    // A, B, A the third is the duplicate.
    m.duplicate = !present.insert(m.details.fileId).second;
    if (!m.duplicate) m.result = makeFile(m.details, m.file);
    made.push_back(m);
  }
  FileList released;  // Failed files, let go after the mutex.
  Poco::FastMutex::ScopedLock lock(m_mutex);
  // Only a group without a status starts here. One that is paused or errored keeps its status
  // although files are added.
  if (m_state.status == TMB::GROUP_STATUS_NONE)
    m_state.status = TMB::GROUP_STATUS_TRANSFERRING;
  for (MadeFile& m : made) {
    if (m.duplicate) {
      BV_BLOG_WARNING(m_logger, "Trying to add file with id " << m.details.fileId << " to group "
                                                              << m_groupId
                                                              << ", but it's already enqueued!");
      continue;
    }
    if (m.result != DT_SUCCESS && !m.file.isNull()) released.push_back(m.file);
    // With viaGroup false and sendEvent true, a failure goes straight to the application. The
    // group's own verdict follows once, after the loop, when all the new entries are listed.
    if (!addMadeFile(m.details, m.result, m.file, false, true, true)) {
      BV_BLOG_ERROR(m_logger, "Error happened when adding file with id "
                                  << m.details.fileId << " to group with id " << m_groupId);
    }
  }
  updateGroupEmptyFlag();
  updateGroupStateComputation(true, TMB::FILE_STATUS_NONE);
  m_lastEventTime = Poco::Timestamp(0);
}

// Call it without m_mutex. When initialize fails, out still holds the object, and the caller must
// let it go with the mutex free.
dt_error CDownloadGroup::makeFile(const CDownloadManager::FileDownloadDetails& details,
                                  FilePtr& out) {
  CDownloadFile* raw = new (std::nothrow) CDownloadFile();
  if (!raw) return DT_FAILURE;
  out = raw;
  return out->initialize(m_bucketId, m_bucketToken, m_downloadFolderUrl, details, this,
                         m_minMultipartSize, 0);
}

// Lists a made file according to the result of its making, and needs m_mutex held. Success leaves
// it pending, DT_CANCELLED means there is nothing left to download and counts as completed, and
// anything else becomes an errored entry. The entries for the last two hold no file object.
bool CDownloadGroup::addMadeFile(const CDownloadManager::FileDownloadDetails& details,
                                 dt_error r, const FilePtr& file, bool viaGroup, bool sendEvent,
                                 bool addToList) {
  std::string id = details.fileId;
  // The size is added whatever the result, since an entry is listed in each case and removing it
  // later takes the size off again.
  if (addToList) m_tracker.IncreaseTotal(details.size);
  if (r == DT_SUCCESS) {
    // Listed before the event below, which looks the entry up by id to store the bytes and the
    // status.
    if (addToList) m_files.AddPending(details, details.size, file);
    updateGroupEmptyFlag();
    TMB::FileState s = fileState(TMB::FILE_STATUS_TRANSFERRING, 0, 0, details.size);
    onDownloadProgressNoLock(id, 0, s, false);
    return true;
  }
  if (r == DT_CANCELLED) {
    TMB::FileState s = fileState(TMB::FILE_STATUS_COMPLETED, 0, details.size, details.size);
    if (addToList) {
      m_files.AddPending(details, details.size);
      CDownloadFileStatsList::iterator it = m_files.FindByFileId(id);
      // AddPending marks the entry as waiting, so this is undone here: the engine must not take an
      // entry that has no file.
      it->second.pending = false;
      it->second.status = TMB::FILE_STATUS_COMPLETED;
    }
    if (viaGroup) onDownloadProgressNoLock(id, 0, s, false);
    return true;
  }
  BV_BLOG_ERROR(m_logger, "Unable to initialize new file, error is: " << r);
  if (viaGroup || sendEvent)
    sendEventDueToFileError(details, static_cast<long long>(details.size), viaGroup, r);
  if (addToList) {
    m_files.AddPending(details, details.size);
    CDownloadFileStatsList::iterator it = m_files.FindByFileId(id);
    it->second.pending = false;
    it->second.status = TMB::FILE_STATUS_ERRORED;
  }
  return false;
}

// Gives the engine the next file that is ready, or null when the group is paused, errored, expired
// or has nothing pending. If A turns out to be complete, B fails to prepare and C succeeds, one
// call settles A and B and returns C.
Poco::SharedPtr<CDownloadFile> CDownloadGroup::popFileForTransfer() {
  Poco::FastMutex::ScopedLock lock(m_mutex);
  if (m_files.empty() || m_state.paused || m_state.status == TMB::GROUP_STATUS_ERRORED)
    return FilePtr();
  if (!errorIfBucketExpiredFlagSet()) return FilePtr();
  for (;;) {
    CDownloadFileStatsList::iterator it = m_files.FindPending();
    if (it == m_files.end()) return FilePtr();
    CDownloadManager::FileDownloadDetails details;
    FilePtr file;
    m_files.GetFirstPending(details, file);
    if (file.isNull() || details.fileId.empty()) return FilePtr();
    it->second.status = TMB::FILE_STATUS_TRANSFERRING;
    // Cleared before the preparation: if it failed with the mark still set, the loop would find
    // the same file again and not end.
    it->second.pending = false;
    if (prepareFileForTransfer(file, details, true) != DT_SUCCESS) continue;
    BV_BLOG_INFO(m_logger, "Staring upload of a file with uid: " << details.fileId);
    if (!m_tracker.IsStarted()) m_tracker.Start(m_state.bytesTotal);
    // Kept for comparison only and not as an owner. A later resume uses it to tell a file the
    // engine holds from one whose preparation failed.
    m_handedToEngine.insert(file.get());
    return file;
  }
}

// Prepares a listed file if it needs it, with m_mutex held. Any result but DT_SUCCESS tells the
// caller not to hand the file on, and its outcome has been reported by then.
dt_error CDownloadGroup::prepareFileForTransfer(
    FilePtr file, const CDownloadManager::FileDownloadDetails& details, bool viaGroup) {
  CDownloadFileStatsList::iterator it = m_files.FindByFileId(details.fileId);
  dt_error r = DT_SUCCESS;
  if (file->isPrepareForUploadRequired()) r = file->prepareForTransfer();
  if (r == DT_SUCCESS) {
    if (it != m_files.end()) it->second.status = TMB::FILE_STATUS_TRANSFERRING;
    return r;
  }
  // Nothing is left to transfer, so the event reports the full size as done and may complete the
  // whole group. The caller still gets DT_CANCELLED and moves on.
  if (r == DT_CANCELLED) {
    if (it != m_files.end()) {
      it->second.pending = false;
      it->second.status = TMB::FILE_STATUS_COMPLETED;
    }
    TMB::FileState s = fileState(TMB::FILE_STATUS_COMPLETED, 0, details.size, details.size);
    std::string id = details.fileId;
    onDownloadProgressNoLock(id, 0, s, false);
    return r;
  }
  sendEventDueToFileError(details, static_cast<long long>(details.size), viaGroup, r);
  it = m_files.FindByFileId(details.fileId);
  // Needed when viaGroup is false: that event goes past the group and leaves the entry's status as
  // it was.
  if (it != m_files.end()) it->second.status = TMB::FILE_STATUS_ERRORED;
  return r;
}

// Reports a failed file either through the group, which also records the status and recomputes the
// group's state, or to the application alone when the caller settles the group's state itself. A
// negative size is told as 0, since -1 would turn into the largest unsigned value.
void CDownloadGroup::sendEventDueToFileError(const CDownloadManager::FileDownloadDetails& details,
                                             long long size, bool viaGroup, dt_error error) {
  TMB::FileState s = fileState(TMB::FILE_STATUS_ERRORED,
                               error_type_convert::fileErrorTypeFromDtError(error), 0,
                               size < 0 ? 0 : static_cast<uint64_t>(size));
  std::string id = details.fileId;
  if (viaGroup) {
    onDownloadProgressNoLock(id, 0, s, false);
    return;
  }
  // Straight to the application, with the ids it needs to place the file.
  s.groupId = m_groupId;
  s.bucketId = m_bucketId;
  s.fileId = id;
  if (m_callback) m_callback->onFileStateChanged(s);
}

void CDownloadGroup::removeFileTransfered(CDownloadFile* file, const std::string& uid) {
  // The file's uninitialize runs after the mutex: it waits for the file's
  // channel events in flight, which may wait for the group.
  FilePtr released;
  {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    std::string id = uid;
    CDownloadFileStatsList::iterator byPtr = m_files.FindByFilePtr(file);
    // Asks about this very object, by pointer, while the lookup by id further down finds whatever
    // entry carries the id.
    const bool counts = file && byPtr != m_files.end() && byPtr->second.valid;
    if (id.empty() && file) file->getUid(id);
    // Erased even if the file stays listed, so that a resume queues it for a new preparation
    // instead of resetting it in place.
    m_handedToEngine.erase(file);
    CDownloadFileStatsList::iterator entry = m_files.FindByFileId(id);
    const bool reinit = entry != m_files.end() && entry->second.reinitialize;
    CDownloadManager::FileDownloadDetails original;
    // The description is fetched now because the entry and the file's rows are removed before it
    // is used to list the file again.
    if (file && reinit) file->getOriginalFileDesc(original);
    if (counts && !reinit) return;  // A counted file stays, e.g. a completed one.
    if (!counts) {
      BV_BLOG_INFO(m_logger, "Download group: removing file with id: " << id);
      // Both numbers are copied before Remove, after which the iterator is no longer valid.
      const uint64_t transferred = entry != m_files.end() ? entry->second.bytesTransferred : 0;
      const uint64_t total = entry != m_files.end() ? entry->second.bytesTotal : 0;
      m_tracker.DecreaseBytesTransfered(transferred);
      m_tracker.DecreaseTotal(total);
      if (file) {
        file->removeFromDb();
        // Keeps the object alive past Remove, as uninitialize is still to be called on it at the
        // end.
        if (byPtr != m_files.end()) released = byPtr->second.file;
      }
      m_files.Remove(id);
      updateGroupEmptyFlag();
      updateGroupStateComputation(true, TMB::FILE_STATUS_NONE);
    }
    // A cancelled group takes nothing back: its entries only wait to leave.
    if (reinit && !m_cancelled && file) {
      BV_BLOG_INFO(m_logger, "Download group: re-initializing file with id: " << id);
      // Listed again without a file object and, just below, as errored and not pending, so the
      // engine can't take it until makePendingFiles has given it a new file.
      m_files.AddPending(original, original.size);
      CDownloadFileStatsList::iterator added = m_files.FindByFileId(id);
      added->second.pending = false;
      added->second.status = TMB::FILE_STATUS_ERRORED;
      updateGroupEmptyFlag();
      // A resume met the file while it was on its way back: it goes on
      // now. Otherwise the group fails as a whole once nothing else moves,
      // and the next resume (the restarter's included) makes it again.
      if (m_resumeWhenHandedBack.erase(id) == 0 || !recreateFile(original))
        updateGroupStateComputation(true, TMB::FILE_STATUS_ERRORED);
    }
  }
  // Reached by files that leave the list; a counted one has returned above and stays initialised.
  if (file) file->uninitialize();
  // Makes the file that recreateFile may have queued above. It locks m_mutex itself, so it must
  // come after the block.
  makePendingFiles();
}

void CDownloadGroup::onDownloadProgress(std::string& fileId, long long bytesDelta,
                                        CTransferManagerBase::FileState& fileState,
                                        bool unrecoverable) {
  Poco::FastMutex::ScopedLock lock(m_mutex);
  onDownloadProgressNoLock(fileId, bytesDelta, fileState, unrecoverable);
}

// Needs m_mutex held. It records the bytes, tells the application, stores the new status and then
// recomputes the group, in that order, because the status change is found by comparing with the
// stored one.
void CDownloadGroup::onDownloadProgressNoLock(std::string& fileId, long long bytesDelta,
                                              CTransferManagerBase::FileState& fs,
                                              bool unrecoverable) {
  m_tracker.AddData(bytesDelta);
  CDownloadFileStatsList::iterator entry = m_files.FindByFileId(fileId);
  if (entry != m_files.end()) entry->second.bytesTransferred = fs.bytesTransferred;
  // Without a subscribed application the statuses are still recorded: the
  // group completes (and leaves its rows) all the same.
  const bool due = isEventDue(m_lastEventTime);
  fs.groupId = m_groupId;
  fs.bucketId = m_bucketId;
  fs.fileId = fileId;
  const bool statusChanged = entry != m_files.end() && entry->second.status != fs.status;
  // Plain progress is sent when it is due. A completed or errored file and a change of status are
  // told at once, for a missed one would not be repeated.
  if (m_callback && (due || fs.status != TMB::FILE_STATUS_TRANSFERRING || statusChanged))
    m_callback->onFileStateChanged(fs);
  if (entry != m_files.end()) {
    entry->second.status = static_cast<TMB::FileStatus>(fs.status);
    if (fs.status == TMB::FILE_STATUS_ERRORED && unrecoverable) {
      // Being invalid makes removeFileTransfered drop the old object, and reinitialize makes it
      // list the file anew. The cancel below is what brings the file back from the engine.
      entry->second.valid = false;
      entry->second.reinitialize = true;
      if (m_engine && !entry->second.file.isNull()) {
        FileList files;
        files.push_back(entry->second.file);
        m_engine->requestDownloadCancel(files);
      }
    }
  }
  if (fs.status == TMB::FILE_STATUS_ERRORED)
    BV_BLOG_ERROR(m_logger, "Error downloading file with uid " << fileId);
  else if (fs.status == TMB::FILE_STATUS_COMPLETED)
    BV_BLOG_INFO(m_logger, "Download of file with uid " << fileId << " is complete!");
  updateGroupStateComputation(due, static_cast<TMB::FileStatus>(fs.status));
}

// Recomputes the numbers, then checks for completion, then for failure, and tells the result last,
// so that the application gets one consistent state. Needs m_mutex held. For a file still
// transferring only the numbers change.
void CDownloadGroup::updateGroupStateComputation(bool due, TMB::FileStatus reason) {
  uint64_t transferred = 0;
  for (auto& e : m_files) transferred += e.second.bytesTransferred;
  m_state.bytesTransferred = transferred;
  m_state.bytesTotal = totalOf(m_files);
  m_state.retryCounter = m_retryCounter;
  m_state.downloadFolder = m_downloadFolder;
  if (m_state.bytesTotal != 0) {
    m_state.percentTransferred =
        static_cast<float>(static_cast<double>(transferred) * 100.0 / static_cast<double>(m_state.bytesTotal));
    m_state.bytesPerSecond = m_tracker.GetLastTransferSpeed();
    m_state.estimatedEta = m_tracker.GetEtaMs();
    uint32_t completed = 0;
    for (auto& e : m_files)
      if (e.second.status == TMB::FILE_STATUS_COMPLETED) ++completed;
    m_state.completedFiles = completed;
  } else {
    // No bytes in total means either no files at all, told as 0, or only empty ones, told as 100.
    m_state.percentTransferred = m_files.empty() ? 0.0f : 100.0f;
    m_state.bytesPerSecond = 0;
    m_state.estimatedEta = 0;
    m_state.completedFiles = 0;
  }
  if (reason == TMB::FILE_STATUS_COMPLETED || reason == TMB::FILE_STATUS_NONE) {
    // The test of the status makes completion happen once, though later events may find the same
    // files completed.
    if (allValidCompletedIn(m_files) && !m_files.isAnyPendingInList() &&
        m_state.status != TMB::GROUP_STATUS_COMPLETED) {
      completeGroup();
    }
    updateGroupEmptyFlag();
  }
  if (reason == TMB::FILE_STATUS_COMPLETED || reason == TMB::FILE_STATUS_ERRORED ||
      reason == TMB::FILE_STATUS_NONE) {
    // The flag is true when everything has ended but not everything well: A completed and B
    // errored gives true, A completed and B still transferring gives false.
    applyFilesOutcome(m_state, allFinishedIn(m_files) && !allValidCompletedIn(m_files));
  }
  // Compares with the status last told and not with the one before this call, so a status set
  // silently, as initFiles does, still reaches the application.
  const bool statusChanged = m_state.status != m_lastToldStatus;
  if (m_callback &&
      (due || m_state.status != TMB::GROUP_STATUS_TRANSFERRING || statusChanged))
    tellGroupState();
}

void CDownloadGroup::tellGroupState() {
  m_lastToldStatus = m_state.status;
  if (m_callback) m_callback->onGroupStateChanged(m_state);
}

// Sets the status and removes the stored rows so that a restart does not bring the group back. It
// tells nobody: a caller that wants the application to know must send the state afterwards.
void CDownloadGroup::completeGroup() {
  BV_BLOG_INFO(m_logger, "Group assosiated with bucket id " << m_bucketId << " is completed!");
  m_state.status = TMB::GROUP_STATUS_COMPLETED;
  m_state.cancelled = m_cancelled;
  removeFromDb();
}

// Empty means that no work is left, not that the list has no entries. Two completed files give
// true; a pending, errored or invalid one gives false.
void CDownloadGroup::updateGroupEmptyFlag() {
  bool empty = !m_files.isAnyPendingInList() && !m_files.isAnyInvalid();
  for (auto& e : m_files)
    if (e.second.valid && e.second.status != TMB::FILE_STATUS_COMPLETED) empty = false;
  m_state.empty = empty;
  if (empty) BV_BLOG_INFO(m_logger, "Download group " << m_groupId << " is empty!");
}

void CDownloadGroup::removeFromDb() {
  FileList all;
  m_files.GetAllFilePtrs(all);
  // The files' rows go before the group's. If the program stops in between, the next start finds a
  // group without files, which loadInfoFromDb completes.
  for (FilePtr& f : all) f->removeFromDb();
  if (m_groupsTable) m_groupsTable->remove(m_groupId);
}

// --- Hooks ---

void CDownloadGroup::updateGroupState(CTransferManagerBase::GroupStatus status,
                                      transfer_defs::GroupErrorType errorType) {
  // The pause is kept apart from the status: an error changes the status and leaves paused set,
  // and only TRANSFERRING clears it. Both changes are stored in the group's row.
  m_state.status = status;
  if (status == TMB::GROUP_STATUS_PAUSED) {
    m_state.paused = true;
    if (m_groupsTable) m_groupsTable->setPaused(m_groupId, true);
  } else if (status == TMB::GROUP_STATUS_ERRORED) {
    m_state.errorType = errorType;
  } else if (status == TMB::GROUP_STATUS_TRANSFERRING && m_state.paused) {
    m_state.paused = false;
    if (m_groupsTable) m_groupsTable->setPaused(m_groupId, false);
  }
  m_state.retryCounter = m_retryCounter;
  tellGroupState();
}

void CDownloadGroup::onPause() {
  FileList active;
  m_files.GetListOfActiveFilePtrs(active);
  if (m_engine) m_engine->requestDownloadPause(active);
  // A group paused already asks the engine again but is not told or stored a second time.
  if (!m_state.paused) updateGroupState(TMB::GROUP_STATUS_PAUSED, transfer_defs::GROUP_ERROR_NONE);
}

void CDownloadGroup::onResume() {
  if (m_state.status == TMB::GROUP_STATUS_ERRORED)
    BV_BLOG_INFO(m_logger, "Download group: resuming errored group.");
  if (m_state.paused)
    updateGroupState(TMB::GROUP_STATUS_TRANSFERRING, transfer_defs::GROUP_ERROR_NONE);
  // Nothing is left to resume, so the group completes here without asking the engine.
  if (allValidCompletedIn(m_files) && !m_files.isAnyPendingInList()) {
    BV_BLOG_INFO(m_logger,
                 "Download group: group is in errored state, but all downloads are completed.");
    completeGroup();
    tellGroupState();
    return;
  }
  // Set before the errored files are looked at, because that step can find that none of them can
  // go on and report the failure again. popFileForTransfer also refuses an errored group.
  m_state.status = TMB::GROUP_STATUS_TRANSFERRING;
  prepareErroredDownloadsToResume();
  FileList transferring;
  // Collected after the step above, which puts the files it could prepare back to TRANSFERRING.
  m_files.GetListOfActiveTransferingFilePtrs(transferring);
  if (m_engine) m_engine->requestDownloadResume(transferring);
  m_lastEventTime = Poco::Timestamp(0);
  tellGroupState();
}

void CDownloadGroup::prepareErroredDownloadsToResume() {
  // The descriptions are copied first, since handling one file changes the statuses this selection
  // is based on.
  std::vector<CDownloadManager::FileDownloadDetails> errored;
  for (auto& e : m_files)
    if (e.second.status == TMB::FILE_STATUS_ERRORED) errored.push_back(e.second.desc);
  bool resumed = false;
  for (const CDownloadManager::FileDownloadDetails& d : errored) {
    CDownloadFileStatsList::iterator it = m_files.FindByFileId(d.fileId);
    if (it == m_files.end()) continue;
    if (it->second.reinitialize) {
      // Only this (the engine) thread hands the file back: waiting here
      // would never end. It is made again when it comes back.
      BV_BLOG_INFO(m_logger, "Download group: file with id "
                                 << d.fileId << " is being re-initialized; resuming it later");
      m_resumeWhenHandedBack.insert(d.fileId);
      resumed = true;
      continue;
    }
    FilePtr file = it->second.file;
    if (!file.isNull() && m_handedToEngine.count(file.get()) == 0) {
      // Its preparation failed, so the engine never took its channels:
      // it queues again, and the engine prepares it once more.
      it->second.pending = true;
      it->second.status = TMB::FILE_STATUS_TRANSFERRING;
      resumed = true;
    } else if (!file.isNull()) {
      BV_BLOG_INFO(m_logger, "Resetting error state of a file");
      // viaGroup is false so that one failing file does not settle the group's state while others
      // may still go on; that is decided after the loop.
      if (prepareFileForTransfer(file, d, false) == DT_SUCCESS) {
        m_toReset.push_back(file);  // After the mutex: it takes the file's.
        resumed = true;
      }
    } else if (recreateFile(d)) {
      // The entry has no file object: making or restoring it failed earlier, or it was listed
      // again after an unrecoverable error.
      resumed = true;
    }
  }
  // With two errored files, one that can go on is enough to keep the group running. If neither
  // can, the failure is told again.
  if (!errored.empty() && !resumed) updateGroupStateComputation(true, TMB::FILE_STATUS_ERRORED);
}

bool CDownloadGroup::recreateFile(const CDownloadManager::FileDownloadDetails& details) {
  // Made after the mutex (makePendingFiles), on this thread, before the
  // engine takes its next request.
  m_toRecreate.push_back(details);
  return true;
}

// Makes the files queued by recreateFile. Call it without m_mutex: it takes the list under the
// lock, makes the files unlocked and then locks again to put them into their entries.
void CDownloadGroup::makePendingFiles() {
  std::vector<CDownloadManager::FileDownloadDetails> wanted;
  {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    // The swap empties the shared list, so each queued description is made once.
    wanted.swap(m_toRecreate);
  }
  if (wanted.empty()) return;
  std::vector<FilePtr> made(wanted.size());
  std::vector<dt_error> results(wanted.size());
  for (size_t i = 0; i < wanted.size(); ++i) results[i] = makeFile(wanted[i], made[i]);
  FileList released;  // Let go after the mutex.
  Poco::FastMutex::ScopedLock lock(m_mutex);
  for (size_t i = 0; i < wanted.size(); ++i) {
    const CDownloadManager::FileDownloadDetails& d = wanted[i];
    CDownloadFileStatsList::iterator it = m_files.FindByFileId(d.fileId);
    // The list may have changed while the mutex was free: a missing entry means the file was
    // removed meanwhile, and the new object is then let go unused.
    if (results[i] != DT_SUCCESS || it == m_files.end() || m_cancelled) {
      if (!made[i].isNull()) released.push_back(made[i]);
      if (results[i] != DT_SUCCESS) {
        BV_BLOG_ERROR(m_logger, "Unable to initialize new file, error is: " << results[i]);
        sendEventDueToFileError(d, static_cast<long long>(d.size), false, results[i]);
        updateGroupStateComputation(true, TMB::FILE_STATUS_ERRORED);
      }
      continue;
    }
    // Pending again: the engine takes it (and prepares it) at its next pass.
    it->second.file = made[i];
    it->second.pending = true;
    it->second.valid = true;
    it->second.reinitialize = false;
    // The new object starts from nothing, so bytes counted for the old one must not stay in the
    // group's sum.
    it->second.bytesTransferred = 0;
    // The status stays ERRORED until the event below: the change is told.
    std::string id = d.fileId;
    TMB::FileState s = fileState(TMB::FILE_STATUS_TRANSFERRING, 0, 0, d.size);
    onDownloadProgressNoLock(id, 0, s, false);
    updateGroupEmptyFlag();
  }
  FileList none;  // Only for the engine's pass that takes them.
  if (m_engine) m_engine->requestDownloadResume(none);
}

// Second half of a resume, for what onResume could not do under m_mutex: resetErrorState takes the
// file's own mutex, and new files are made with the group's free.
void CDownloadGroup::onResumeUnlocked() {
  FileList reset;
  {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    reset.swap(m_toReset);
  }
  for (FilePtr& f : reset) f->resetErrorState();
  makePendingFiles();
}

ITransferEngineCallback* CDownloadGroup::getEngineCallback() { return m_engine; }

void CDownloadGroup::onRetryCounterChanged() {
  if (m_groupsTable) m_groupsTable->setRetryCount(m_groupId, m_retryCounter);
}

// --- Start-up ---

void CDownloadGroup::loadInfoFromDb() {
  // Restores the files in three steps: it reads the rows, rebuilds the files with m_mutex free,
  // and then lists them all under it.
  std::vector<CDownloadFilesDbInfo::FileInfo> rows;
  if (CDatabaseDumpAnalyzer* analyzer = CSingleton<CDatabaseDumpAnalyzer>::getInstance())
    analyzer->getFilesForDownloadGroup(m_groupId, rows);
  BV_BLOG_INFO(m_logger, "Exctracted " << rows.size()
                                       << " download files from DB for group with id "
                                       << m_groupId);
  // Rebuilt without the group mutex: the files' calls take their own.
  struct Restored {
    CDownloadManager::FileDownloadDetails details;
    FilePtr file;
    dt_error result;
    TMB::FileState state{};
  };
  std::vector<Restored> restored;
  for (const CDownloadFilesDbInfo::FileInfo& row : rows) {
    Restored r;
    r.details.fileId = row.fileUid;
    r.details.path = row.filePath;
    r.details.size = row.fileSize;
    r.details.modified = row.modificationDate;
    r.details.md5Digest = row.md5digest;
    r.details.url = row.url;
    r.details.expires = row.urlExpires;
    CDownloadFile* raw = new (std::nothrow) CDownloadFile();
    if (!raw) {
      BV_BLOG_ERROR(m_logger, "Unable to create instnce of a class for file with id "
                                  << r.details.fileId);
      continue;
    }
    r.file = raw;
    r.result = r.file->initFromDb(m_bucketId, m_bucketToken, m_downloadFolderUrl,
                                  row.tmpFileName, this, r.details, 0);
    // A file that could not be restored has no state to ask for; its zeroed state is not used
    // below.
    if (r.result == DT_SUCCESS) r.file->getFileState(r.state);
    restored.push_back(r);
  }
  {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    for (Restored& r : restored) {
      const CDownloadManager::FileDownloadDetails& d = r.details;
      if (r.result != DT_SUCCESS) {
        // Kept as an errored entry, so that the application hears of it.
        BV_BLOG_ERROR(m_logger, "Unable to restore file with id " << d.fileId
                                                                  << ", error is: " << r.result);
        m_tracker.IncreaseTotal(d.size);
        // Listed without the file object, so a later resume makes the file anew through
        // recreateFile.
        m_files.AddPending(d, d.size);
        CDownloadFileStatsList::iterator it = m_files.FindByFileId(d.fileId);
        it->second.pending = false;
        it->second.status = TMB::FILE_STATUS_ERRORED;
        continue;
      }
      const TMB::FileState& st = r.state;
      m_tracker.IncreaseTotal(st.bytesTotal);
      m_files.AddPending(d, st.bytesTotal, r.file);
      CDownloadFileStatsList::iterator it = m_files.FindByFileId(d.fileId);
      // A file that was still transferring stays as AddPending left it and waits for the engine.
      if (st.status != TMB::FILE_STATUS_TRANSFERRING)
        it->second.status = static_cast<TMB::FileStatus>(st.status);
      // Bytes from before the restart count as done: with 300 of 1000 restored, 700 are left for
      // the tracker.
      m_tracker.AddData(static_cast<int64_t>(st.bytesTransferred));
      it->second.bytesTransferred = st.bytesTransferred;
    }
    updateGroupEmptyFlag();
  }
  // Failed files go here, after the mutex.
  restored.clear();
  updateExpiredFlag();
  Poco::FastMutex::ScopedLock lock(m_mutex);
  if (rows.empty() && m_state.status == TMB::GROUP_STATUS_NONE) {
    // Its last file completed and went before the group's own row did: no
    // file event will ever complete it now.
    BV_BLOG_INFO(m_logger, "Restored download group " << m_groupId << " has no files left");
    completeGroup();
    return;
  }
  // Files left to do make the group active. A status it has been given already is kept.
  if (!m_state.empty && m_state.status == TMB::GROUP_STATUS_NONE)
    m_state.status = TMB::GROUP_STATUS_TRANSFERRING;
}

}  // namespace bv_transfers
