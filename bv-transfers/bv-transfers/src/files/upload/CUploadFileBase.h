#ifndef BV_TRANSFERS_FILES_UPLOAD_CUPLOAD_FILE_BASE_H_
#define BV_TRANSFERS_FILES_UPLOAD_CUPLOAD_FILE_BASE_H_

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
// Threads and locking. The file's mutex (m_link->mutex) guards every field
// that channel listeners touch; it is held while the file reports to its
// group (lock order: file, then group) and while a hook runs on a channel
// thread (the multi-part completion call included). The preparation, the
// restore and the initialisation run on the engine thread while no channel
// of the file transfers; they take the mutex only around state that
// listeners also touch. The mutex and the parent pointer live in a small
// shared record, so that a completion report queued on the thread pool
// never reaches a file (or a group) that has gone: uninitialize clears the
// parent under the mutex and every user checks it.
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

  // A REST call made at most twice in a row: the second attempt follows at
  // once when the first one fails; when its send fails too, the first
  // attempt's code is the result.
  template <class Call, class Request, class Response>
  static dt_error sendRestRequest(Request& request, Response& response);
  template <class Call, class Request>
  static dt_error sendRestRequest(Request& request);

 protected:
  // Hooks. onComplete runs when the last part is sent (on that channel's
  // thread, mutex held) or when a preparation or reset completes again:
  // true when the upload is confirmed. onCancel runs once, for the first
  // channel that reports cancelled (mutex held).
  virtual bool onComplete() { return true; }
  virtual void onCancel() {}
  virtual void onError() {}
  virtual void onChange() {}

  // Reads the size and starts the tracker: 0, 9 (unreadable) or 10 (not the
  // queued size). REQUIRES: no channel of the file transfers.
  dt_error initializeNoDb();
  // A channel of this file, subscribed and recorded as transferring; null
  // when it cannot be made. isNew: the channel stores its rows.
  Poco::SharedPtr<ITransferChannel> createChannel(const std::string& url, uint64_t offset,
                                                  uint64_t size, const HttpHeaders& headers,
                                                  unsigned index, bool isNew);

  // The parent group, or null once uninitialised. REQUIRES: mutex held
  // (hooks on channel threads), or no channel of the file transfers.
  CUploadGroup* parentLocked() const { return m_link->parentGroup; }
  size_t channelCount() const { return m_channels.size(); }

  // Immutable after construction.
  const CUploadManager::FileDesc m_fileDesc;
  std::wstring m_localPath;
  CBucketSpecificLogger m_logger;
  Poco::SharedPtr<CFilesDbInfo> m_filesTable;  // Null without a database.

  // GUARDED_BY(mutex) where channels run.
  uint64_t m_fileSize;
  uint64_t m_bytesTransferred;
  uint32_t m_completedChannels;
  std::string m_uploadId;  // Multi-part upload id; empty for one part.

 private:
  // What outlives the file for the reports that it queues on the pool.
  struct ReportLink {
    Poco::FastMutex mutex;             // The file's mutex.
    CUploadGroup* parentGroup = nullptr;  // GUARDED_BY(mutex). Not owned.
  };
  class AsyncReport;

  void convertFileDescUrlToPath();
  uint64_t getFileSizeInternal();
  // REQUIRES: mutex held.
  CTransferManagerBase::FileState getFileStateInternal();
  // REQUIRES: mutex held, or no channel transfers. async: the report goes
  // out from a pool thread (the caller holds the group's mutex).
  void completeFile(CTransferManagerBase::FileState& state, bool async);
  void sendAsyncProgress(const CTransferManagerBase::FileState& state);
  // Releases the pool now, or once no channel of the file transfers.
  // REQUIRES: mutex held.
  void releasePoolWhenIdle();
  // Pauses the file's transferring channels but except. REQUIRES: mutex held.
  void pauseTransferringChannels(const ITransferChannel* except);
  bool allChannelsCompleted() const;

  Poco::SharedPtr<ReportLink> m_link;
  const uint64_t m_bufferSize;
  // The parent's bucket and id, kept for the channels' log prefixes.
  std::string m_bucketId;
  int m_groupId;
  CFileChannelsInfo m_channels;  // GUARDED_BY(mutex)
  CTransferProgressTracker m_tracker;
  bool m_cancelReported;       // GUARDED_BY(mutex)
  bool m_bDiscardAllEvents;    // GUARDED_BY(mutex)
  bool m_prepareRequired;      // GUARDED_BY(mutex)
  bool m_completed;            // GUARDED_BY(mutex)
  // The last preparation tried the completion (until the next reset).
  bool m_completedByPreparation;  // GUARDED_BY(mutex)
  bool m_queuedSizeKnown;      // Set before the file is prepared.
  uint64_t m_queuedSize;
  IOSResource* m_bookmarkResource;  // Owned; null for a plain file URL.
  Poco::SharedPtr<ITransferBufferManager> m_bufferManager;
  // Channels whose last state was transferring: they may hold buffers.
  std::set<const ITransferChannel*> m_transferring;  // GUARDED_BY(mutex)
  bool m_poolReleasePending;                           // GUARDED_BY(mutex)
  bool m_uninitialized;                                // GUARDED_BY(mutex)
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
