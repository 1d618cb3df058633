#ifndef BV_TRANSFERS_FILES_UPLOAD_CUPLOAD_FILE_BASE_H_
#define BV_TRANSFERS_FILES_UPLOAD_CUPLOAD_FILE_BASE_H_

#include <atomic>
#include <cstdint>
#include <list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <Poco/Mutex.h>
#include <Poco/SharedPtr.h>

#include "bv-transfers/CTransferManagerBase.h"
#include "bv-transfers/CUploadManager.h"
#include "bv-transfers/dt_error.h"
#include "buffers/ITransferBufferManager.h"
#include "channels/ITransferChannel.h"
#include "files/IUploadFile.h"
#include "log/CBucketSpecificLogger.h"
#include "progress/CTransferProgressTracker.h"
#include "utils/CFileChannelsInfo.h"
#include "watch/FileSystemEvent.h"

namespace bv_transfers {

class CFilesDbInfo;
class IOSResource;

// What single-part and multi-part upload files share: the description and
// local path, the channels (one CUploadChannel per byte range) with their
// buffer manager and the progress tracker, the file's FilesDictionary row,
// and the turning of channel events into the file's state record, which
// goes to the parent group. The hooks initialize, onComplete and onCancel
// say what differs.
//
// Threads and locking: two mutexes.
// - The report mutex (m_link->mutex) is the file's mutex as its group sees
//   it: every channel listener and every pool report holds it for its whole
//   run, so it serialises them and is held while the file reports to its
//   group and while a hook runs on a channel thread (the multi-part
//   completion call included). Lock order: report mutex, then group. It
//   lives with the parent pointer in a small shared record, so that a
//   report queued on the thread pool never reaches a file (or a group) that
//   has gone: uninitialize clears the parent under it, every user checks.
// - The state mutex (m_stateMtx) guards the fields below; it is held only
//   for short reads and writes and never while the file calls out (group,
//   service, hooks). The group calls the preparation, the reset and the
//   size and state reads with its own mutex held; they take only this one,
//   so that the group's mutex never comes before the report mutex.
// Order: report mutex, group mutex, state mutex (then the tracker's, the
// buffer manager's, a channel's own and the database's).
//
// The buffer pool exists while the file can transfer: the preparation
// allocates it; a failed channel or the last completed part releases it,
// but only once no channel of the file is transferring any more (the
// others are paused at once), so that none of them spins on a missing pool.
class CUploadFileBase : public IUploadFile {
 public:
  typedef std::vector<std::pair<std::string, std::string>> HttpHeaders;

  // group: not owned; asked for its ids here. bufferSize 0: buffers sized
  // by the transfer speed. A file whose buffer manager cannot be made has
  // no local path and no row.
  CUploadFileBase(const CUploadManager::FileDesc& desc, CUploadGroup* group, uint64_t bufferSize);
  ~CUploadFileBase() override;
  CUploadFileBase(const CUploadFileBase&) = delete;
  CUploadFileBase& operator=(const CUploadFileBase&) = delete;

  // ITransferFile.
  void getUid(std::string& uid) override;
  void getBucketUid(std::string& bucketUid) override;
  int getGroupId() override;
  // The channels whose recorded state is transferring (not completed).
  void getChannelsToTransfer(std::list<Poco::SharedPtr<ITransferChannel>>& channels) override;

  // IUploadFile.
  dt_error initialize(bool computeDigests) override;
  void uninitialize() override;
  void initFromDb(std::string& uploadId, bool verify, bool completed) override;
  dt_error prepareForUpload() override;
  bool isPrepareForUploadRequired() override;
  void cancelUpload() override {}
  uint64_t getFileSize() override;
  void getOriginalFileDesc(CUploadManager::FileDesc& desc) override;
  void onProgress(const long long& delta) override;
  void getChannelVector(std::list<Poco::SharedPtr<ITransferChannel>>& channels) override;
  CUploadGroup* getParentGroup() override;
  void removeFromDb() override;
  bool isStoredForAnotherGroup() override;
  void resetErrorState() override;
  void getFileState(CTransferManagerBase::FileState& state) override;
  void onChannelStateChanged(const void* sender,
                             const ITransferChannel::StateEventData& data) override;

  // A change of the local file, from a watcher: the file ends with error
  // type 2 and asks its group to add it again from the start.
  virtual void fileChangeDetected(files_watch::FileSystemEvent& event);

  // The size the group read when it queued the file. A new upload whose
  // source no longer has this size fails its preparation with 10, as a
  // restored one does; without it only re-preparations compare.
  void setQueuedFileSize(uint64_t size);

  // For tests: whether the file holds its share of the buffer pool now.
  bool isPoolAllocatedForTesting();

  // A REST call made at most twice in a row: the second attempt follows at
  // once when the first one fails; when its send fails too, the first
  // attempt's code is the result.
  template <class Call, class Request, class Response>
  static dt_error sendRestRequest(Request& request, Response& response);
  template <class Call, class Request>
  static dt_error sendRestRequest(Request& request);
  // As above; httpStatus: the HTTP status of the answer that gave the
  // result (0 when none was read).
  template <class Call, class Request>
  static dt_error sendRestRequestWithStatus(Request& request, int& httpStatus);

 protected:
  // Hooks. onComplete runs when the last part is sent (on that channel's
  // thread, report mutex held) or when a preparation or reset completes
  // again: true when the upload is confirmed. onCancel runs once, for the
  // first channel that reports cancelled (report mutex held). Neither runs
  // with the state mutex held.
  virtual bool onComplete() { return true; }
  virtual void onCancel() {}
  virtual void onError() {}
  virtual void onChange() {}

  // Called by onComplete when the service refused the completion because
  // it knows no upload of that id (it completed or dropped it already):
  // the preparation that tried the completion then sends the file again
  // under a new upload, once per file object. REQUIRES: m_stateMtx not held.
  void setNoSuchUpload();

  // Reads the size and starts the tracker: 0, 9 (unreadable) or 10 (not the
  // queued size). REQUIRES: no channel of the file transfers.
  dt_error initializeNoDb();
  // A channel of this file, recorded as transferring; null when it cannot
  // be made. isNew: the channel stores its rows. Its events are subscribed
  // when it is first handed out (getChannelsToTransfer, getChannelVector),
  // before anybody starts it: a preparation runs under the group's mutex,
  // and subscribing there would put the group's mutex before the events'
  // own locks, which a running channel takes before the report mutex.
  Poco::SharedPtr<ITransferChannel> createChannel(const std::string& url, uint64_t offset,
                                                  uint64_t size, const HttpHeaders& headers,
                                                  unsigned index, bool isNew);

  // Reads and writes under the state mutex, for the hooks.
  uint64_t bytesTransferredNow();
  uint32_t completedChannelCount();
  std::string uploadId();
  void setUploadId(const std::string& uploadId);

  // Immutable after construction.
  const CUploadManager::FileDesc m_fileDesc;
  std::wstring m_localPath;
  CBucketSpecificLogger m_logger;
  Poco::SharedPtr<CFilesDbInfo> m_filesTable;  // Null without a database.

 private:
  // What outlives the file for the reports that it queues on the pool.
  struct ReportLink {
    Poco::FastMutex mutex;  // The report mutex.
    // Written under mutex; the group's own calls read it without (the
    // group is alive while it calls). Not owned.
    std::atomic<CUploadGroup*> parentGroup{nullptr};
  };
  class AsyncReport;

  void convertFileDescUrlToPath();
  uint64_t getFileSizeInternal();
  // REQUIRES: m_stateMtx held.
  CTransferManagerBase::FileState getFileStateInternal();
  // Calls onComplete, records the end and reports it. async: the report
  // goes out from a pool thread (the caller holds the group's mutex);
  // otherwise REQUIRES: report mutex held. REQUIRES: m_stateMtx not held.
  void completeFile(CTransferManagerBase::FileState& state, bool async);
  // onComplete with the no-such-upload mark cleared first.
  bool callOnComplete();
  // Records the result of a completion and reports it (as completeFile).
  void endFile(CTransferManagerBase::FileState& state, bool confirmed, bool async);
  // After a completion that found no such upload, the first time: forgets
  // the channels, their rows and the upload id, so that the preparation
  // initialises the file again. False (nothing changed) otherwise.
  // REQUIRES: no channel of the file transfers; m_stateMtx not held.
  bool startOverIfNoSuchUpload();
  void sendAsyncProgress(const CTransferManagerBase::FileState& state);
  // Releases the pool now, or once no channel of the file transfers, and
  // pauses those that do. REQUIRES: m_stateMtx held.
  void releasePoolWhenIdle();
  // REQUIRES: m_stateMtx held.
  bool allChannelsCompleted() const;
  // Subscribes the listeners to the channels made since the last call.
  // REQUIRES: neither mutex held, nor the group's.
  void subscribeNewChannels();

  Poco::SharedPtr<ReportLink> m_link;
  Poco::FastMutex m_stateMtx;
  const uint64_t m_bufferSize;
  // The parent's bucket and id, kept for the channels' log prefixes.
  std::string m_bucketId;
  int m_groupId;
  // GUARDED_BY(m_stateMtx) from here on, unless said otherwise.
  uint64_t m_fileSize;
  uint64_t m_bytesTransferred;
  uint32_t m_completedChannels;
  std::string m_uploadId;  // Multi-part upload id; empty for one part.
  CFileChannelsInfo m_channels;
  CFileChannelsInfo::ChannelList m_unsubscribed;  // Made, not yet listened to.
  // Channels of an upload that was given up (startOverIfNoSuchUpload):
  // detached, their events dropped, unsubscribed by uninitialize.
  CFileChannelsInfo::ChannelList m_retired;
  CTransferProgressTracker m_tracker;
  bool m_cancelReported;
  bool m_bDiscardAllEvents;
  bool m_prepareRequired;
  bool m_completed;
  // The last preparation tried the completion (until the next reset).
  bool m_completedByPreparation;
  // The last completion was refused as no such upload (setNoSuchUpload).
  bool m_noSuchUpload;
  // The file was sent again under a new upload once already.
  bool m_startedOver;
  bool m_queuedSizeKnown;      // Set before the file is prepared.
  uint64_t m_queuedSize;
  IOSResource* m_bookmarkResource;  // Owned; null for a plain file URL.
  Poco::SharedPtr<ITransferBufferManager> m_bufferManager;
  // Channels whose last state was transferring: they may hold buffers.
  std::set<const ITransferChannel*> m_transferring;
  bool m_poolReleasePending;
  bool m_uninitialized;
  // The database refused the row (another group holds the uid); set by the
  // constructor only.
  bool m_storedForAnotherGroup;
};

template <class Call, class Request, class Response>
dt_error CUploadFileBase::sendRestRequest(Request& request, Response& response) {
  Call call;
  dt_error first = call.sendRequest(request);
  if (first == DT_SUCCESS) first = call.receiveResponse(response);
  if (first == DT_SUCCESS) return first;
  const dt_error again = call.sendRequest(request);
  if (again != DT_SUCCESS) return first;
  return call.receiveResponse(response);
}

template <class Call, class Request>
dt_error CUploadFileBase::sendRestRequestWithStatus(Request& request, int& httpStatus) {
  Call call;
  httpStatus = 0;
  dt_error first = call.sendRequest(request);
  if (first == DT_SUCCESS) first = call.receiveResponse();
  if (first == DT_SUCCESS) {
    httpStatus = call.lastHttpStatus();
    return first;
  }
  const int firstStatus = call.lastHttpStatus();
  const dt_error again = call.sendRequest(request);
  if (again != DT_SUCCESS) {
    httpStatus = firstStatus;
    return first;
  }
  const dt_error r = call.receiveResponse();
  httpStatus = call.lastHttpStatus();
  return r;
}

template <class Call, class Request>
dt_error CUploadFileBase::sendRestRequest(Request& request) {
  Call call;
  dt_error first = call.sendRequest(request);
  if (first == DT_SUCCESS) first = call.receiveResponse();
  if (first == DT_SUCCESS) return first;
  const dt_error again = call.sendRequest(request);
  if (again != DT_SUCCESS) return first;
  return call.receiveResponse();
}

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_FILES_UPLOAD_CUPLOAD_FILE_BASE_H_
