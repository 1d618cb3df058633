#ifndef BV_TRANSFERS_GROUPS_CUPLOAD_GROUP_H_
#define BV_TRANSFERS_GROUPS_CUPLOAD_GROUP_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <Poco/SharedPtr.h>
#include <Poco/Timestamp.h>

#include "bv-transfers/CTransferManagerBase.h"
#include "bv-transfers/CUploadManager.h"
#include "bv-transfers/dt_error.h"
#include "groups/CFileStatsList.h"
#include "groups/CGroupBase.h"
#include "groups/GroupInitParams.h"
#include "progress_sender/CFileProgressSenderHelper.h"

namespace bv_transfers {

class CGroupsDbInfo;
class IUploadEngineCallback;
class IUploadFile;

// One upload bucket: the files the application queued for it, handed to
// the upload engine one at a time, prepared. It completes once the
// application has marked its queue and every valid file completed; until
// then a group whose files are all done stays TRANSFERRING at 100 %.
//
// Threads: the API thread queues, dequeues, marks, pauses, cancels and
// reads the state; the engine thread hands out files, takes them back,
// marks (the mark request that markQueue(true) queues) and resumes;
// channel and pool threads report file events. Everything runs under
// m_mutex except markQueue(true) (it only queues a request),
// loadInfoFromDb (start-up) and construction.
//
// Lock order: a file reports (onUploadProgress) with its own report mutex
// held, so the file's mutex comes before the group's. A file's uninitialize
// (and its destruction) takes that mutex and waits for a report in flight:
// the group calls it, and lets go of a file's last reference, only after
// releasing m_mutex.
//
// The engine-facing operations are virtual so that engine and file tests
// can stand in for the group.
class CUploadGroup : public CGroupBase<CUploadManager::ICallback> {
 public:
  struct TransferGroupInitParams : public GroupInitParams {
    TransferGroupInitParams()
        : minMultipartSize(0), engineCallback(nullptr), verifyTransfers(false) {}
    uint64_t minMultipartSize;
    IUploadEngineCallback* engineCallback;  // Not owned; may be null.
    bool verifyTransfers;
  };

  // Size given to a file whose local size cannot be read.
  static const uint64_t kUnknownFileSize = 4294967295u;

  // Stores the group's row when params.newGroup is set.
  explicit CUploadGroup(const TransferGroupInitParams& params);
  ~CUploadGroup() override;

  // API thread.
  virtual void queueFiles(std::vector<CUploadManager::FileDesc>& files);
  virtual void dequeueFile(std::vector<CUploadManager::FileDesc>& files);
  // async true: only asks the engine to mark the group on its thread.
  virtual void markQueue(bool async);
  virtual void unmarkQueue();
  virtual bool isQueueMarked();
  virtual int getGroupState(CUploadManager::GroupState& out);

  // Engine thread. The next file, prepared for upload; null when there is
  // none. The preparation runs here with the group mutex held: a file found
  // complete reports from a pool thread.
  virtual Poco::SharedPtr<IUploadFile> popFileForUpload();
  // The engine hands back a file whose channels have all ended.
  virtual void removeFileUploaded(IUploadFile* file, const std::string& uid);
  virtual bool isEmpty();
  virtual bool isCanceled();

  // One event of a file: its progress delta (negative when bytes stop
  // counting) and its state record, whose ids the group fills in.
  // unrecoverable: the file object cannot go on (its source changed); the
  // group drops it and adds the file again. Channel and pool threads, with
  // the file's mutex held.
  virtual void onUploadProgress(std::string& fileId, long long bytesDelta,
                                CTransferManagerBase::FileState& fileState,
                                bool unrecoverable);

  // ITransferGroup.
  void cancelGroup() override;
  bool isPaused() override;
  void loadInfoFromDb() override;

  // The local size of a file URL (a bookmark URL is resolved first); -1
  // when it cannot be read.
  static long long getSizeOfFileByUrl(const std::wstring& fileUrl);

 protected:
  void onResume() override;
  void onResumeUnlocked() override;
  void onManualResume() override;
  bool isPausedLocked() override;
  void updateGroupState(CTransferManagerBase::GroupStatus status,
                        transfer_defs::GroupErrorType errorType) override;
  void onPause() override;
  ITransferEngineCallback* getEngineCallback() override;
  void onRetryCounterChanged() override;

 private:
  typedef CUploadFileStatsList::FilePtr FilePtr;
  typedef CUploadFileStatsList::FileList FileList;

  // REQUIRES: m_mutex held (below too). released collects files whose
  // last reference must go (uninitialised) after the mutex.
  // DT_SUCCESS also when the uid is already queued (nothing is added);
  // DT_UID_IN_OTHER_GROUP when the database gave the uid to another group;
  // DT_UID_BEING_REMOVED while an earlier entry of the uid still leaves.
  dt_error addFile(const CUploadManager::FileDesc& desc, FileList& released);
  dt_error prepareFileForUpload(FilePtr file, const CUploadManager::FileDesc& desc,
                                bool viaGroup);
  void sendEventDueToFileError(const CUploadManager::FileDesc& desc, long long size,
                               bool viaGroup, dt_error error);
  void onUploadProgressNoLock(std::string& fileId, long long bytesDelta,
                              CTransferManagerBase::FileState& fileState, bool unrecoverable);
  // REQUIRES: m_mutex held. Collects the files to uninitialise after it.
  void removeFileUploadedNoLock(IUploadFile* file, const std::string& uid,
                                FileList& released);
  // The rows of the dropped object of a re-added file go, and the object
  // with them (into released).
  void dropReplacedFile(const std::string& uid, FileList& released);
  void updateGroupStateComputation(bool due, CTransferManagerBase::FileStatus reason);
  void updateGroupEmptyFlag();
  void completeGroup();
  void tellGroupState();
  void removeFromDb();
  void prepareErroredUploadsToResume();
  // Makes a re-added entry's file again from its description; the engine
  // takes it at its next pass. The old object goes into released.
  bool rebuildFile(const CUploadManager::FileDesc& desc, FileList& released);

  const bool m_verifyTransfers;  // Kept; not used by the group.
  bool m_cancelled;              // GUARDED_BY(m_mutex)
  const uint64_t m_minMultipartSize;
  CUploadFileStatsList m_files;         // GUARDED_BY(m_mutex)
  CUploadManager::GroupState m_state;   // GUARDED_BY(m_mutex)
  IUploadEngineCallback* const m_engine;  // Not owned; may be null.
  Poco::SharedPtr<CGroupsDbInfo> m_groupsTable;  // Null without a database.
  Poco::Timestamp m_lastEventTime;  // GUARDED_BY(m_mutex)
  int32_t m_lastToldStatus;         // GUARDED_BY(m_mutex)
  CFileProgressSenderHelper m_progressReporter;  // GUARDED_BY(m_mutex)
  // GUARDED_BY(m_mutex) from here on.
  // Files whose channels the engine took and has not handed back.
  std::set<const IUploadFile*> m_handedToEngine;
  // The dropped object of a re-added file, kept for its rows until the
  // file is made again (they go just before) or dequeued.
  std::map<std::string, FilePtr> m_replacedFiles;
  // Uids made again at once when handed back after a change. A second
  // change of one of them waits for a resume instead, which the retry
  // counter caps; a completion, a dequeue or a manual resume clears it.
  std::set<std::string> m_rebuiltAtHandBack;
  // Replaced objects a resume let go, uninitialised after the mutex.
  FileList m_toRelease;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_GROUPS_CUPLOAD_GROUP_H_
