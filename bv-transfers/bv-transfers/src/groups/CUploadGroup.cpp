/*
 * Runs one upload group: the files bound for one bucket, their progress, the group's database row
 * and the events sent to the application. The API thread queues, dequeues, marks and cancels; the
 * engine thread takes files through popFileForUpload and hands them back through
 * removeFileUploaded. In between, onUploadProgress updates a file's entry and
 * updateGroupStateComputation derives the group state from the entries. m_mutex guards the list
 * and the state, and methods that give up file objects collect them first and let go after
 * unlocking. A file that fails beyond recovery is cancelled and, once handed back, made again
 * under the same uid.
 */
#include "groups/CUploadGroup.h"

#include <exception>
#include <memory>

#include <Poco/File.h>
#include <Poco/URI.h>

#include "bv-transfers/CSingleton.h"
#include "bvt-core/string_convert.h"
#include "db/CChannelsDbInfo.h"
#include "db/CDatabase.h"
#include "db/CDatabaseDumpAnalyzer.h"
#include "db/CFilesDbInfo.h"
#include "db/CGroupsDbInfo.h"
#include "engine/IUploadEngineCallback.h"
#include "files/IUploadFile.h"
#include "files/upload/CUploadFileFactory.h"
#include "porting/IOSResource.h"
#include "porting/PortingLib.h"
#include "rest/error_type_convert.h"

namespace bv_transfers {

namespace {

typedef CTransferManagerBase TMB;

// Builds a state with no progress and no file or bucket id; whoever sends it fills in the ids, as
// onUploadProgressNoLock does.
TMB::FileState fileState(TMB::FileStatus status, int32_t errorType, uint64_t total) {
  TMB::FileState s;
  s.groupId = 0;
  s.status = status;
  s.errorType = errorType;
  s.bytesTransferred = 0;
  s.bytesTotal = total;
  s.bytesPerSecond = 0;
  s.percentTransferred = 0;
  s.estimatedEta = 0;
  return s;
}

}  // namespace

// The out-of-class definition gives the constant storage, which it needs wherever it is bound to a
// reference.
const uint64_t CUploadGroup::kUnknownFileSize;

// A new group writes its own row here. A group restored from the database comes with newGroup
// false, as its row exists already, and gets its files from loadInfoFromDb.
CUploadGroup::CUploadGroup(const TransferGroupInitParams& params)
    : CGroupBase<CUploadManager::ICallback>(params),
      m_verifyTransfers(params.verifyTransfers),
      m_cancelled(false),
      m_minMultipartSize(params.minMultipartSize),
      m_engine(params.engineCallback),
      m_lastToldStatus(TMB::GROUP_STATUS_NONE) {
  m_state.bucketType = m_bucketType;
  m_state.groupId = m_groupId;
  m_state.bucketId = m_bucketId;
  m_state.empty = true;
  m_state.marked = false;
  // Without a database m_groupsTable stays null, so each use of it is guarded and the group then
  // works in memory only.
  if (CDatabase* db = CDatabase::getInstance()) m_groupsTable = db->getGroupsInfo();
  if (params.newGroup && m_groupsTable) {
    CGroupsDbInfo::GroupInfo row;
    row.bucketUid = m_bucketId;
    row.bucketToken = m_bucketToken;
    row.bucketType = m_bucketType;
    row.expirationDate = m_tokenExpires;
    row.groupId = m_groupId;
    row.paused = false;
    row.retryCount = m_retryCounter;
    row.marked = false;
    m_groupsTable->insert(row);
  }
  m_progressReporter.registerGroup(m_bucketId, m_bucketToken);
}

// Covers the three places that can hold a file object: the list, the objects replaced by a
// re-added entry, and those a resume left for later.
CUploadGroup::~CUploadGroup() {
  unregisterAtRestarter();
  FileList all;
  m_files.GetAllFilePtrs(all);
  for (auto& replaced : m_replacedFiles) all.push_back(replaced.second);
  all.insert(all.end(), m_toRelease.begin(), m_toRelease.end());
  for (FilePtr& f : all) f->uninitialize();
}

// Returns the size in bytes, or -1 when the file can't be read; callers turn -1 into
// kUnknownFileSize or choose another way to create the file. It touches no member, so it needs no
// lock.
long long CUploadGroup::getSizeOfFileByUrl(const std::wstring& fileUrl) {
  long long size = -1;
  std::unique_ptr<IOSResource> resource;
  try {
    std::string text;
    string_convert::WStringToString(fileUrl, text);
    std::wstring url = fileUrl;
    // A bookmark URL has to be resolved to a real one first. The resource stays acquired until the
    // size has been read, because access to the file may depend on it.
    if (Poco::URI(text).getScheme() == "bookmark") {
      resource.reset(IOSResource::create(text));
      if (resource) {
        resource->acquire();
        std::string resolved;
        resource->getUrl(resolved);
        string_convert::StringToWstring(resolved, url);
      }
    }
    std::wstring path;
    FileUrlToFilePath(url, path);
    std::string narrowPath;
    string_convert::WStringToString(path, narrowPath);
    size = static_cast<long long>(Poco::File(narrowPath).getSize());
  } catch (const std::exception& e) {
    // Poco's exceptions derive from std::exception, so a malformed URL and a missing file both end
    // here as -1.
    BV_LOG_INFO("Exception caught when trying to access file. Exception: " << e.what());
    size = -1;
  }
  // Placed after the try block so that the resource is released on the failing path too.
  if (resource) resource->release();
  BV_LOG_INFO("getSizeOfFileByUrl" << ": Size of a file with URL is " << size);
  return size;
}

// --- API thread ---

void CUploadGroup::queueFiles(std::vector<CUploadManager::FileDesc>& descs) {
  FileList released;  // Let go after the mutex.
  Poco::FastMutex::ScopedLock lock(m_mutex);
  // A mark means that no more files will come, so the whole batch is refused, without an event for
  // the single files.
  if (m_state.marked) {
    BV_BLOG_WARNING(m_logger, "Unable to add files to a group, since it's already marked!");
    return;
  }
  // Only a group that had no status yet starts transferring; a paused or errored one keeps its
  // status until it is resumed.
  if (m_state.status == TMB::GROUP_STATUS_NONE) m_state.status = TMB::GROUP_STATUS_TRANSFERRING;
  for (const CUploadManager::FileDesc& d : descs) {
    // A uid that is already enqueued also yields DT_SUCCESS, so adding it twice sends no error
    // event.
    const dt_error r = addFile(d, released);
    if (r == DT_SUCCESS) continue;
    BV_BLOG_ERROR(m_logger, "Failed to create file with id " << d.uid);
    // A uid still in the list belongs to an entry of its own: the error
    // goes straight to the application and leaves that entry alone.
    sendEventDueToFileError(d, -1, m_files.FindByFileId(d.uid) == m_files.end(), r);
  }
  updateGroupEmptyFlag();
  updateGroupStateComputation(true, TMB::FILE_STATUS_NONE);
  m_lastEventTime = Poco::Timestamp(0);
}

// The caller holds m_mutex. An object that was created but refused goes into released, so that its
// last reference is not dropped under the lock.
dt_error CUploadGroup::addFile(const CUploadManager::FileDesc& desc, FileList& released) {
  // One entry per uid: a second one would take the first one's file and
  // stay pending without one, so that the group never completes.
  CUploadFileStatsList::iterator present = m_files.FindByFileId(desc.uid);
  if (present != m_files.end()) {
    // An entry that is no longer valid waits for the engine to hand its file back. Accepting the
    // uid now would let that hand-back remove the new entry.
    if (present->second.valid) {
      BV_BLOG_WARNING(m_logger, "Trying to add file with id "
                                    << desc.uid << " to group " << m_groupId
                                    << ", but it's already enqueued!");
      return DT_SUCCESS;
    }
    BV_BLOG_ERROR(m_logger, "File with id " << desc.uid
                                            << " is still being removed from the group; not added");
    return DT_UID_BEING_REMOVED;
  }
  long long readSize = getSizeOfFileByUrl(desc.fileUrl);
  uint64_t size = static_cast<uint64_t>(readSize);
  // The cast above turned -1 into the largest uint64_t, 2^64 - 1; it is replaced here before
  // anything uses it. An unknown size does not stop the file from being queued.
  if (readSize == -1) {
    std::string url;
    string_convert::WStringToString(desc.fileUrl, url);
    BV_BLOG_WARNING(m_logger, "Unable to calculate size of file using URL: " << maskSecrets(url));
    size = kUnknownFileSize;
  }
  FilePtr file(CUploadFileFactory::create(desc, this, m_minMultipartSize, size));
  if (file.isNull()) return DT_FAILURE;
  if (file->isStoredForAnotherGroup()) {
    // The database refused the uid: another group holds it, and its rows
    // stay as they are.
    BV_BLOG_ERROR(m_logger, "File with id " << desc.uid
                                            << " belongs to another group; not added");
    released.push_back(file);
    return DT_UID_IN_OTHER_GROUP;
  }
  // The tracker gets the same size as the entry, since removeFileUploadedNoLock later takes the
  // entry's bytesTotal out of it again.
  m_tracker.IncreaseTotal(size);
  m_files.AddPending(desc, size, file);
  return DT_SUCCESS;
}

// Has two routes. With viaGroup the error passes through onUploadProgressNoLock, which updates the
// file's entry and recomputes the group; without it only the application hears of the error and
// the group's data stay untouched. A negative size is reported as 0.
void CUploadGroup::sendEventDueToFileError(const CUploadManager::FileDesc& desc, long long size,
                                           bool viaGroup, dt_error error) {
  TMB::FileState s =
      fileState(TMB::FILE_STATUS_ERRORED, error_type_convert::fileErrorTypeFromDtError(error),
                size < 0 ? 0 : static_cast<uint64_t>(size));
  s.fileId.clear();
  s.bucketId.clear();
  std::string id = desc.uid;
  if (viaGroup) {
    // With unrecoverable false the error does not start the cancel-and-rebuild cycle.
    onUploadProgressNoLock(id, 0, s, false);
    return;
  }
  // Straight to the application, with the ids it needs to place the file.
  s.groupId = m_groupId;
  s.bucketId = m_bucketId;
  s.fileId = id;
  if (m_callback) m_callback->onFileStateChanged(s);
}

// A pending file is removed at once, as the engine does not have it. An active one is only made
// invalid and cancelled; its entry goes when the engine hands the file back through
// removeFileUploaded.
void CUploadGroup::dequeueFile(std::vector<CUploadManager::FileDesc>& descs) {
  FileList released;  // Let go (and uninitialised) after the mutex.
  {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    FileList collected;
    for (const CUploadManager::FileDesc& d : descs) {
      FilePtr file = m_files.GetFileWithId(d.uid);
      CUploadFileStatsList::iterator it = m_files.FindByFileId(d.uid);
      // An unknown uid counts as pending and takes the immediate route, where there is nothing to
      // subtract or release.
      const bool wasPending = it == m_files.end() || it->second.pending;
      if (it != m_files.end()) {
        // This must come before removeFileUploadedNoLock, which keeps a file whose entry is still
        // valid.
        it->second.valid = false;
        // A change-cancel in flight: the hand-back only removes it.
        it->second.reinitialize = false;
      }
      m_rebuiltAtHandBack.erase(d.uid);
      // The rows go now, even for an active file, so that a restart before the hand-back does not
      // load the file again.
      if (!file.isNull()) file->removeFromDb();
      dropReplacedFile(d.uid, released);
      if (wasPending || file.isNull()) {
        removeFileUploadedNoLock(file.get(), d.uid, released);
      } else {
        BV_BLOG_INFO(m_logger, "Upload group: Removing file with id: "
                                   << d.uid
                                   << " but it's currently active, scheduling for removal on "
                                      "engine thread...");
        collected.push_back(file);
      }
    }
    // One request covers the batch. The entries were made invalid above, so a hand-back finds them
    // ready for removal.
    if (!collected.empty() && m_engine) m_engine->requestUploadCancel(collected);
    updateGroupEmptyFlag();
    // Taking out the last unfinished file can complete a marked group, since no later file event
    // would do it.
    if (m_state.empty && m_state.marked)
      completeGroup();
    else
      updateGroupStateComputation(true, TMB::FILE_STATUS_NONE);
    m_lastEventTime = Poco::Timestamp(0);
  }
  for (FilePtr& f : released) f->uninitialize();
}

// With async the request only goes to the engine and nothing changes here. Otherwise the mark is
// set and stored at once, and a group with nothing left to do is completed and given to the engine
// for removal.
void CUploadGroup::markQueue(bool async) {
  if (async) {
    if (m_engine) m_engine->requestGroupMark(this);
    return;
  }
  Poco::FastMutex::ScopedLock lock(m_mutex);
  m_state.marked = true;
  if (m_groupsTable) m_groupsTable->setMarked(m_groupId, true);
  updateGroupEmptyFlag();
  // A group with work left completes later, in updateGroupStateComputation, once its last file is
  // done and the mark is seen there.
  if (!m_state.empty) return;  // The mark shows in the next state.
  completeGroup();
  if (m_engine) m_engine->requestGroupRemove(this);
}

void CUploadGroup::unmarkQueue() {
  Poco::FastMutex::ScopedLock lock(m_mutex);
  m_state.marked = false;
  if (m_groupsTable) m_groupsTable->setMarked(m_groupId, false);
}

bool CUploadGroup::isQueueMarked() {
  Poco::FastMutex::ScopedLock lock(m_mutex);
  return m_state.marked;
}

bool CUploadGroup::isEmpty() {
  Poco::FastMutex::ScopedLock lock(m_mutex);
  return m_state.empty;
}

bool CUploadGroup::isCanceled() {
  Poco::FastMutex::ScopedLock lock(m_mutex);
  return m_cancelled;
}

bool CUploadGroup::isPaused() {
  Poco::FastMutex::ScopedLock lock(m_mutex);
  return m_state.paused;
}

// Recomputes the byte counts from the entries on each call, so the answer does not depend on when
// the last event was sent. It returns 0 in every case.
int CUploadGroup::getGroupState(CUploadManager::GroupState& out) {
  Poco::FastMutex::ScopedLock lock(m_mutex);
  uint64_t transferred = 0;
  for (auto& e : m_files) transferred += e.second.bytesTransferred;
  m_state.bytesTransferred = transferred;
  m_state.bytesTotal = totalOf(m_files);
  // The check avoids dividing by zero. With 50 of 200 bytes sent the result is 25.0; doubles keep
  // large byte counts precise until the final cast.
  m_state.percentTransferred =
      m_state.bytesTotal == 0
          ? 0.0f
          : static_cast<float>(static_cast<double>(transferred) * 100.0 / static_cast<double>(m_state.bytesTotal));
  m_state.retryCounter = m_retryCounter;
  // The changes after this copy touch only the caller's state; the group's own speed and ETA stay
  // as they were.
  out = m_state;
  out.completedFiles = 0;
  if (m_state.empty) {
    out.bytesPerSecond = 0;
    out.estimatedEta = 0;
  }
  return 0;
}

// Active files are made invalid and leave when the engine hands them back; pending ones are
// dropped here. The database rows of both go at once.
void CUploadGroup::cancelGroup() {
  FileList released;  // Pending files, let go after the mutex.
  FileList replaced;  // Dropped objects of re-added files, uninitialised after it.
  {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    unregisterAtRestarter();
    FileList active;
    for (auto& e : m_files) {
      if (CUploadFileStatsList::isActive(e.second)) {
        active.push_back(e.second.file);
        e.second.valid = false;
      }
      e.second.reinitialize = false;  // Nothing comes back in a cancelled group.
      // This extra reference keeps RemoveAllPending from destroying the object while the mutex is
      // held.
      if (e.second.pending && !e.second.file.isNull()) released.push_back(e.second.file);
    }
    if (m_engine) m_engine->requestUploadCancel(active);
    unregisterAtRestarter();
    // Has to run before the lists are cleared below, because it finds the rows to delete through
    // m_files and m_replacedFiles.
    removeFromDb();
    for (auto& r : m_replacedFiles) replaced.push_back(r.second);
    m_replacedFiles.clear();
    m_rebuiltAtHandBack.clear();
    m_files.RemoveAllPending();
    // From now on popFileForUpload gives out nothing, and a file that is handed back is not made
    // again.
    m_cancelled = true;
  }
  for (FilePtr& f : replaced) f->uninitialize();
}

// --- Engine thread ---

Poco::SharedPtr<IUploadFile> CUploadGroup::popFileForUpload() {
  Poco::FastMutex::ScopedLock lock(m_mutex);
  // An errored group gives out nothing even if files are pending; onResume sets the status back
  // before the engine asks again.
  if (m_files.empty() || m_state.paused || m_cancelled ||
      m_state.status == TMB::GROUP_STATUS_ERRORED)
    return FilePtr();
  if (!errorIfBucketExpiredFlagSet()) return FilePtr();
  // Each turn takes one file off the pending ones, so the loop ends. If the first of two files
  // fails its preparation, it becomes errored and the second is handed out in the same call.
  for (;;) {
    CUploadFileStatsList::iterator it = m_files.FindPending();
    if (it == m_files.end()) return FilePtr();
    CUploadManager::FileDesc desc;
    FilePtr file;
    m_files.GetFirstPending(desc, file);
    if (file.isNull() || desc.uid.empty()) return FilePtr();
    // Both fields are set before the preparation: a failure then shows as a change of status,
    // which makes its event due, and the file is not picked again.
    it->second.status = TMB::FILE_STATUS_TRANSFERRING;
    it->second.pending = false;
    if (prepareFileForUpload(file, desc, true) != DT_SUCCESS) continue;
    BV_BLOG_INFO(m_logger, "Staring upload of a file with uid: " << desc.uid);
    // The tracker starts with the first file that really goes out, so time spent waiting in the
    // queue does not count.
    if (!m_tracker.IsStarted()) m_tracker.Start(m_state.bytesTotal);
    // Records by address which objects the engine has. A resume uses this to tell a file that
    // needs queueing from one whose channels only need a reset.
    m_handedToEngine.insert(file.get());
    return file;
  }
}

// Prepares the file if it asks for it and brings its entry into line with the result. It is used
// for a first hand-out and for a resume; viaGroup chooses the route of an error event.
dt_error CUploadGroup::prepareFileForUpload(FilePtr file, const CUploadManager::FileDesc& desc,
                                            bool viaGroup) {
  dt_error r = DT_SUCCESS;
  bool prepared = false;
  if (file->isPrepareForUploadRequired()) {
    r = file->prepareForUpload();
    prepared = true;
  }
  CUploadFileStatsList::iterator it = m_files.FindByFileId(desc.uid);
  if (prepared && file->startedOverInLastPreparation()) {
    // Its old channels are detached: the end of the last one in the engine
    // never reaches this group. The new ones are the engine's only once the
    // file is handed over again, and the new upload counts from zero.
    m_handedToEngine.erase(file.get());
    // If 300 bytes were counted before the restart, those 300 are taken out again, or they would
    // be counted twice when sent once more.
    if (it != m_files.end()) {
      m_tracker.DecreaseBytesTransfered(it->second.bytesTransferred);
      it->second.bytesTransferred = 0;
    }
  }
  // The direct route leaves the entry alone, so the errored status is set here for both routes,
  // after the event.
  if (r != DT_SUCCESS) {
    sendEventDueToFileError(desc, -1, viaGroup, r);
    it = m_files.FindByFileId(desc.uid);
    if (it != m_files.end()) it->second.status = TMB::FILE_STATUS_ERRORED;
    return r;
  }
  if (it != m_files.end()) it->second.status = TMB::FILE_STATUS_TRANSFERRING;
  return DT_SUCCESS;
}

// Entry point for the engine's hand-back. It takes the mutex, while dequeueFile, which already
// holds it, calls the NoLock form.
void CUploadGroup::removeFileUploaded(IUploadFile* file, const std::string& uid) {
  FileList released;
  {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    removeFileUploadedNoLock(file, uid, released);
  }
  for (FilePtr& f : released) f->uninitialize();
}

// Deletes the rows of the object that a re-added entry replaced and passes the object on for
// release. Does nothing if the uid has none.
void CUploadGroup::dropReplacedFile(const std::string& uid, FileList& released) {
  auto replaced = m_replacedFiles.find(uid);
  if (replaced == m_replacedFiles.end()) return;
  replaced->second->removeFromDb();
  released.push_back(replaced->second);
  m_replacedFiles.erase(replaced);
}

// Has three outcomes. A valid entry without reinitialize stays; an invalid one without it is
// removed with its rows; one with it is replaced by a new errored entry of the same uid, which is
// then made again or waits for a resume. The caller holds the mutex and uninitialises what ends up
// in releasedFiles.
void CUploadGroup::removeFileUploadedNoLock(IUploadFile* file, const std::string& uid,
                                            FileList& releasedFiles) {
  std::string id = uid;
  CUploadFileStatsList::iterator byPtr = m_files.FindByFilePtr(file);
  // Validity is looked up by object and not by uid, as the entry of that uid may by now hold a
  // different object.
  const bool counts = file && byPtr != m_files.end() && byPtr->second.valid;
  if (id.empty() && file) file->getUid(id);
  // The set holds raw addresses. One left behind could match a later object allocated at the same
  // place.
  m_handedToEngine.erase(file);
  CUploadFileStatsList::iterator entry = m_files.FindByFileId(id);
  const bool reinit = entry != m_files.end() && entry->second.reinitialize;
  CUploadManager::FileDesc original;
  // The description is copied now, because the entry is removed before the file is queued again.
  if (file && reinit) file->getOriginalFileDesc(original);
  FilePtr released;
  if (counts) {
    if (!reinit) return;  // A counted file stays, e.g. a completed one.
  } else {
    BV_BLOG_INFO(m_logger, "Removing file with id " << id);
    // Both amounts are read from the entry, so this has to precede the Remove below.
    m_tracker.DecreaseBytesTransfered(entry != m_files.end() ? entry->second.bytesTransferred : 0);
    m_tracker.DecreaseTotal(entry != m_files.end() ? entry->second.bytesTotal : 0);
    if (file) {
      if (!reinit) file->removeFromDb();
      // Takes a reference before Remove drops the one in the list, so that the object outlives
      // this call.
      if (byPtr != m_files.end()) released = byPtr->second.file;
    }
    m_files.Remove(id);
    updateGroupEmptyFlag();
    if (!reinit) {
      updateGroupStateComputation(true, TMB::FILE_STATUS_NONE);
      if (!released.isNull()) releasedFiles.push_back(released);
      return;
    }
  }
  // A cancelled group brings nothing back, and without an object there is no original description
  // to queue again.
  if (m_cancelled || !file) {
    if (!released.isNull()) releasedFiles.push_back(released);
    return;
  }
  BV_BLOG_INFO(m_logger, "Re-initializing file with id "
                             << id << ". Most likely an unrecoverable error happened before...");
  const long long size = getSizeOfFileByUrl(original.fileUrl);
  // The new entry has no file object yet. Off the pending list and errored, it is passed over by
  // popFileForUpload but found by prepareErroredUploadsToResume, which makes the file.
  m_files.AddPending(original, size == -1 ? kUnknownFileSize : static_cast<uint64_t>(size));
  CUploadFileStatsList::iterator added = m_files.FindByFileId(id);
  added->second.pending = false;
  added->second.status = TMB::FILE_STATUS_ERRORED;
  // The object is kept for its rows until the file is made again (they go
  // just before) or dequeued.
  if (!released.isNull()) m_replacedFiles[id] = released;
  updateGroupEmptyFlag();
  // Made again at once and sent in this run, the first time only: a file
  // that keeps changing waits for a resume, and the retry counter caps
  // those. Otherwise, and when that fails, the group fails once nothing
  // else moves; a resume then tries again.
  if (m_rebuiltAtHandBack.insert(id).second && rebuildFile(original, releasedFiles)) {
    FileList none;  // A pass of the engine takes the new file.
    if (m_engine) m_engine->requestUploadResume(none);
  } else {
    BV_BLOG_INFO(m_logger, "Upload group: file with id " << id << " waits for a resume");
    updateGroupStateComputation(true, TMB::FILE_STATUS_ERRORED);
  }
}

void CUploadGroup::onUploadProgress(std::string& fileId, long long bytesDelta,
                                    CTransferManagerBase::FileState& fileState,
                                    bool unrecoverable) {
  Poco::FastMutex::ScopedLock lock(m_mutex);
  onUploadProgressNoLock(fileId, bytesDelta, fileState, unrecoverable);
}

// Needs the mutex held, and also serves events made inside the group. It fills in the ids, tells
// the application, updates the entry and lastly recomputes the group. bytesDelta feeds the
// tracker, while the entry takes the absolute count from fs.
void CUploadGroup::onUploadProgressNoLock(std::string& fileId, long long bytesDelta,
                                          CTransferManagerBase::FileState& fs,
                                          bool unrecoverable) {
  m_tracker.AddData(bytesDelta);
  CUploadFileStatsList::iterator entry = m_files.FindByFileId(fileId);
  if (entry != m_files.end()) entry->second.bytesTransferred = fs.bytesTransferred;
  bool due = isEventDue(m_lastEventTime);
  fs.groupId = m_groupId;
  fs.bucketId = m_bucketId;
  fs.fileId = fileId;
  // Compares with the entry's old status, which is why the entry is updated only further down.
  if (entry != m_files.end() && entry->second.status != fs.status) due = true;
  // Plain progress is held back until an event is due: 40 percent may be skipped, but 100 percent,
  // an error or a change of status is told at once.
  if (m_callback &&
      (due || fs.status != TMB::FILE_STATUS_TRANSFERRING || fs.percentTransferred == 100.0f))
    m_callback->onFileStateChanged(fs);
  // The entry is made invalid and flagged before the cancel is requested. When the engine hands
  // the file back, removeFileUploadedNoLock reads these flags and makes the file again.
  if (fs.status == TMB::FILE_STATUS_ERRORED && unrecoverable && entry != m_files.end()) {
    entry->second.valid = false;
    entry->second.reinitialize = true;
    if (m_engine && !entry->second.file.isNull()) {
      FileList files;
      files.push_back(entry->second.file);
      m_engine->requestUploadCancel(files);
    }
  }
  if (entry != m_files.end()) entry->second.status = static_cast<TMB::FileStatus>(fs.status);
  m_progressReporter.reportProgress(fileId, fs.bytesTransferred);
  if (fs.status == TMB::FILE_STATUS_ERRORED)
    BV_BLOG_ERROR(m_logger, "Error uploading file with uid " << fileId);
  else if (fs.status == TMB::FILE_STATUS_COMPLETED) {
    BV_BLOG_INFO(m_logger, "Upload of file with uid " << fileId << " is complete!");
    // A file that got through has its one automatic rebuild available again.
    m_rebuiltAtHandBack.erase(fileId);
  }
  updateGroupStateComputation(due, static_cast<TMB::FileStatus>(fs.status));
}

// Derives the group's figures and status from the entries. The reason limits the work:
// TRANSFERRING updates only the figures, ERRORED may also fail the group, and COMPLETED or NONE,
// used after changes to the list, may complete it too.
void CUploadGroup::updateGroupStateComputation(bool due, TMB::FileStatus reason) {
  uint64_t transferred = 0;
  for (auto& e : m_files) transferred += e.second.bytesTransferred;
  m_state.bytesTransferred = transferred;
  m_state.bytesTotal = totalOf(m_files);
  m_state.retryCounter = m_retryCounter;
  if (m_state.bytesTotal != 0) {
    m_state.percentTransferred =
        static_cast<float>(static_cast<double>(transferred) * 100.0 / static_cast<double>(m_state.bytesTotal));
    m_state.bytesPerSecond = m_tracker.GetLastTransferSpeed();
    m_state.estimatedEta = m_tracker.GetEtaMs();
  } else {
    // With no bytes to count, a list of empty files shows 100 percent and an empty list shows 0.
    m_state.percentTransferred = m_files.empty() ? 0.0f : 100.0f;
    m_state.bytesPerSecond = 0;
    m_state.estimatedEta = 0;
  }
  if (reason == TMB::FILE_STATUS_COMPLETED || reason == TMB::FILE_STATUS_NONE) {
    // The figures are set to the full amount because the counted bytes can differ from the total,
    // for example when a size was unknown.
    if (allValidCompletedIn(m_files)) {
      m_state.percentTransferred = 100.0f;
      m_state.bytesTransferred = m_state.bytesTotal;
      m_state.cancelled = m_cancelled;
      // An unmarked group does not complete here, as more files may come. If the group is
      // completed already, the return keeps it from being told twice.
      if (m_state.marked && !m_files.isAnyPendingInList()) {
        if (m_state.status != TMB::GROUP_STATUS_COMPLETED) completeGroup();
        return;
      }
    }
    updateGroupEmptyFlag();
  }
  if (reason == TMB::FILE_STATUS_COMPLETED || reason == TMB::FILE_STATUS_ERRORED ||
      reason == TMB::FILE_STATUS_NONE) {
    // The flag is true when no file has work left but not all succeeded. Two completed files and
    // an errored one give true; if one of them is still transferring, it is false.
    applyFilesOutcome(m_state, allFinishedIn(m_files) && !allValidCompletedIn(m_files));
  }
  // Some callers, such as queueFiles, set the status without telling it. Comparing with the last
  // told one makes sure that such a change goes out.
  const bool statusChanged = m_state.status != m_lastToldStatus;
  if (m_callback && (due || m_state.status != TMB::GROUP_STATUS_TRANSFERRING ||
                     m_state.percentTransferred == 100.0f || statusChanged))
    tellGroupState();
}

void CUploadGroup::tellGroupState() {
  // Noted before the callback, so that the next computation sees this status as told.
  m_lastToldStatus = m_state.status;
  if (m_callback) m_callback->onGroupStateChanged(m_state);
}

// Ends the group: its rows go first, then the application is told. The entries stay in m_files, so
// the state sent still carries their figures.
void CUploadGroup::completeGroup() {
  m_state.status = TMB::GROUP_STATUS_COMPLETED;
  BV_BLOG_INFO(m_logger, "Group assosiated with bucket id " << m_bucketId << " is completed!");
  removeFromDb();
  tellGroupState();
}

// Empty means no work left, not an empty list. Two completed entries give true; a single errored,
// pending or invalid one gives false.
void CUploadGroup::updateGroupEmptyFlag() {
  bool empty = !m_files.isAnyPendingInList() && !m_files.isAnyInvalid();
  for (auto& e : m_files)
    if (e.second.valid && e.second.status != TMB::FILE_STATUS_COMPLETED) empty = false;
  m_state.empty = empty;
  if (empty) BV_BLOG_INFO(m_logger, "Upload group " << m_groupId << " is empty!");
}

// Deletes rows only and leaves the objects and both lists as they are. Replaced objects are
// included because their rows are kept until the file is made again.
void CUploadGroup::removeFromDb() {
  BV_BLOG_INFO(m_logger, "removeFromDb"
                             << ": Removing group info from DB. Group id:  " << m_groupId
                             << "Bucket id: " << m_bucketId);
  FileList all;
  m_files.GetAllFilePtrs(all);
  for (FilePtr& f : all) f->removeFromDb();
  for (auto& replaced : m_replacedFiles) replaced.second->removeFromDb();
  if (m_groupsTable) m_groupsTable->remove(m_groupId);
}

// --- Hooks ---

void CUploadGroup::updateGroupState(CTransferManagerBase::GroupStatus status,
                                    transfer_defs::GroupErrorType errorType) {
  // The hooks from here on use the list and the state without locking, so they need m_mutex held;
  // onResumeUnlocked is the exception and takes it itself.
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

void CUploadGroup::onPause() {
  FileList active;
  m_files.GetListOfActiveFilePtrs(active);
  // Sent even if the group is paused already, so that files still active are stopped; the state is
  // told only on the first pause.
  if (m_engine) m_engine->requestUploadPause(active);
  if (!m_state.paused) updateGroupState(TMB::GROUP_STATUS_PAUSED, transfer_defs::GROUP_ERROR_NONE);
}

// Ends the pause, completes the group if nothing is left to do, and otherwise readies the errored
// files before waking the engine.
void CUploadGroup::onResume() {
  if (m_state.status == TMB::GROUP_STATUS_ERRORED)
    BV_BLOG_INFO(m_logger, "Resuming errored group.");
  if (m_state.paused)
    updateGroupState(TMB::GROUP_STATUS_TRANSFERRING, transfer_defs::GROUP_ERROR_NONE);
  if (allValidCompletedIn(m_files) && m_state.marked && !m_files.isAnyPendingInList()) {
    BV_BLOG_INFO(m_logger,
                 "Group " << m_groupId << "is in error state, though all files are completed");
    completeGroup();
    return;
  }
  // The status is set before the errored files are readied, because that step may put the group
  // back to errored.
  m_state.status = TMB::GROUP_STATUS_TRANSFERRING;
  prepareErroredUploadsToResume();
  FileList transferring;
  // Collected after the preparation, so that files just brought back from an error are included.
  m_files.GetListOfActiveTransferingFilePtrs(transferring);
  if (m_engine) m_engine->requestUploadResume(transferring);
  m_lastEventTime = Poco::Timestamp(0);
  tellGroupState();
}

// Treats each errored file by where it stands: awaiting its hand-back, without an object, not with
// the engine, or with the engine and in need of a reset. The descriptions are copied first,
// because the steps below change the entries and call the application.
void CUploadGroup::prepareErroredUploadsToResume() {
  std::vector<CUploadManager::FileDesc> errored;
  for (auto& e : m_files)
    if (e.second.status == TMB::FILE_STATUS_ERRORED) errored.push_back(e.second.desc);
  bool resumed = false;
  for (const CUploadManager::FileDesc& d : errored) {
    BV_BLOG_INFO(m_logger, "Resuming upload of errored file with id " << d.uid);
    CUploadFileStatsList::iterator it = m_files.FindByFileId(d.uid);
    if (it == m_files.end()) continue;
    if (it->second.reinitialize) {
      // Only this (the engine) thread hands the file back: waiting here
      // would never end. It is made again when it comes back.
      BV_BLOG_INFO(m_logger, "Upload group: file with id "
                                 << d.uid << " is being re-initialized; resuming it later");
      resumed = true;
      continue;
    }
    FilePtr file = it->second.file;
    if (file.isNull()) {
      // The mutex stays held through the whole resume, so replaced objects go to m_toRelease and
      // onResumeUnlocked deals with them afterwards.
      if (rebuildFile(d, m_toRelease)) resumed = true;
    } else if (m_handedToEngine.count(file.get()) == 0) {
      // Its preparation failed, so the engine never took its channels:
      // it queues again, and the engine prepares it once more.
      it->second.pending = true;
      it->second.status = TMB::FILE_STATUS_TRANSFERRING;
      resumed = true;
    } else {
      BV_BLOG_INFO(m_logger, "Resetting error state of a file");
      // A failure goes straight to the application, without recomputing the group for each file;
      // the last line of this method does that once.
      if (prepareFileForUpload(file, d, false) == DT_SUCCESS) {
        // The file was in the set a moment ago, so its absence now means that the preparation took
        // it out.
        if (m_handedToEngine.count(file.get()) == 0) {
          // It started over: a new upload with new channels, which the
          // engine takes (preparing the file once more) at its next pass.
          it = m_files.FindByFileId(d.uid);
          if (it != m_files.end()) it->second.pending = true;
        } else {
          file->resetErrorState();
        }
        resumed = true;
      }
    }
  }
  // If no file could be resumed, this lets the group fail again after onResume had set it to
  // transferring.
  if (!errored.empty() && !resumed) updateGroupStateComputation(true, TMB::FILE_STATUS_ERRORED);
}

// Gives an existing entry a new file object and queues it. It returns false if the entry is
// missing or creation fails; in the latter case the entry stays errored, and another resume can
// try again.
bool CUploadGroup::rebuildFile(const CUploadManager::FileDesc& desc, FileList& released) {
  CUploadFileStatsList::iterator it = m_files.FindByFileId(desc.uid);
  if (it == m_files.end()) return false;
  // The old object's rows go first: the new one stores its own.
  dropReplacedFile(desc.uid, released);
  const long long readSize = getSizeOfFileByUrl(desc.fileUrl);
  const uint64_t size = readSize == -1 ? kUnknownFileSize : static_cast<uint64_t>(readSize);
  FilePtr file(CUploadFileFactory::create(desc, this, m_minMultipartSize, size));
  if (file.isNull() || file->isStoredForAnotherGroup()) {
    // A refused object never handed out a channel; it goes after the mutex
    // all the same, as every file does.
    BV_BLOG_ERROR(m_logger, "Failed to create file with id " << desc.uid);
    if (!file.isNull()) released.push_back(file);
    sendEventDueToFileError(desc, -1, false,
                            file.isNull() ? DT_FAILURE : DT_UID_IN_OTHER_GROUP);
    return false;
  }
  BV_BLOG_INFO(m_logger, "Upload group: file with id " << desc.uid << " is made again");
  m_tracker.DecreaseTotal(it->second.bytesTotal);
  m_tracker.IncreaseTotal(size);
  // Pending again: the engine takes it (and prepares it) at its next pass.
  it->second.file = file;
  // The size changes in place, which makes the cached total out of date; that is why it is reset
  // below.
  it->second.bytesTotal = size;
  it->second.bytesTransferred = 0;
  it->second.pending = true;
  // A valid entry without the flag is an ordinary one again, so a later hand-back leaves it in the
  // list.
  it->second.valid = true;
  it->second.reinitialize = false;
  // The status stays ERRORED until the event below: the change is told.
  m_files.cachedTotal = 0;
  std::string id = desc.uid;
  TMB::FileState s = fileState(TMB::FILE_STATUS_TRANSFERRING, 0, size);
  // Going through the normal progress path sets the entry to TRANSFERRING, tells the application
  // and recomputes the group in one step.
  onUploadProgressNoLock(id, 0, s, false);
  updateGroupEmptyFlag();
  return true;
}

// Swapping the list out under the lock keeps the locked part short and leaves m_toRelease empty
// for the next resume.
void CUploadGroup::onResumeUnlocked() {
  FileList released;
  {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    released.swap(m_toRelease);
  }
  for (FilePtr& f : released) f->uninitialize();
}

// A resume by hand gives each file its one automatic rebuild again.
void CUploadGroup::onManualResume() { m_rebuiltAtHandBack.clear(); }

bool CUploadGroup::isPausedLocked() { return m_state.paused; }

ITransferEngineCallback* CUploadGroup::getEngineCallback() { return m_engine; }

void CUploadGroup::onRetryCounterChanged() {
  // Stored at each change, so that the count of retries survives a restart.
  if (m_groupsTable) m_groupsTable->setRetryCount(m_groupId, m_retryCounter);
}

// --- Start-up ---

void CUploadGroup::loadInfoFromDb() {
  std::vector<CFilesDbInfo::FileInfo> rows;
  CDatabaseDumpAnalyzer* analyzer = CSingleton<CDatabaseDumpAnalyzer>::getInstance();
  // Without an analyzer there are no rows, and the group simply starts empty.
  if (analyzer) analyzer->getFilesForUploadGroup(m_groupId, rows);
  BV_BLOG_INFO(m_logger, "Exctracted " << rows.size()
                                       << " upload files from DB for group with id "
                                       << m_groupId);
  {
    Poco::FastMutex::ScopedLock lock(m_mutex);
    for (CFilesDbInfo::FileInfo& row : rows) {
      CUploadManager::FileDesc desc;
      desc.uid = row.fileUid;
      desc.fileUrl = row.fileLocalUri;
      desc.uploadUrl = row.fileRemoteUri;
      desc.headers = row.httpHeaders;
      std::vector<CChannelsDbInfo::ChannelInfo> channels;
      if (analyzer) analyzer->getChannelsForUploadFile(desc.uid, channels);
      long long size = 0;
      // The file is measured only when it has no stored channels; otherwise their number decides
      // how it is split, and size stays 0 without being used.
      if (channels.empty()) size = getSizeOfFileByUrl(desc.fileUrl);
      FilePtr file;
      // Stored channels fix the number of parts, so the file is created from their count and not
      // from its present size. An unreadable file takes this way too, with a count of 0.
      if (!channels.empty() || size == -1) {
        file = CUploadFileFactory::create(desc, this, static_cast<unsigned>(channels.size()));
      } else {
        // Only a single-part file is queued with its upload URL: one without
        // it was multi-part under the part size configured then, which a
        // restored group does not know; it stays multi-part.
        file = CUploadFileFactory::create(desc, this, m_minMultipartSize,
                                          static_cast<uint64_t>(size), desc.uploadUrl.empty());
      }
      if (file.isNull()) {
        BV_BLOG_ERROR(m_logger, "Unable to create instance of a class for file with id "
                                    << desc.uid);
        continue;
      }
      // Has to run before getFileState, so that the state read next reflects the stored row.
      file->initFromDb(row.uploadId, m_state.paused, row.completed);
      TMB::FileState s;
      file->getFileState(s);
      m_tracker.IncreaseTotal(s.bytesTotal);
      m_files.AddPending(desc, s.bytesTotal, file);
      CUploadFileStatsList::iterator it = m_files.FindByFileId(desc.uid);
      // AddPending queues the file. One restored as completed or errored is taken off the pending
      // ones, or the engine would upload it again.
      if (s.status != TMB::FILE_STATUS_TRANSFERRING) {
        it->second.pending = false;
        it->second.status = static_cast<TMB::FileStatus>(s.status);
      }
      // Bytes sent before the restart are credited to both the tracker and the entry, so progress
      // goes on from there: a file with 600 of 1000 bytes sent starts at 600.
      m_tracker.AddData(static_cast<int64_t>(s.bytesTransferred));
      it->second.bytesTransferred = s.bytesTransferred;
    }
  }
  updateExpiredFlag();
  if (m_expired)
    BV_BLOG_WARNING(m_logger, "Bucket with id " << m_bucketId << "has expired or was deleted.");
  Poco::FastMutex::ScopedLock lock(m_mutex);
  updateGroupEmptyFlag();
  // A group with work left starts transferring, but a status it already has is kept.
  if (!m_state.empty && m_state.status == TMB::GROUP_STATUS_NONE)
    m_state.status = TMB::GROUP_STATUS_TRANSFERRING;
}

}  // namespace bv_transfers
