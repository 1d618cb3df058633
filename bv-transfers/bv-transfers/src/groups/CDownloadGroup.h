#ifndef BV_TRANSFERS_GROUPS_CDOWNLOAD_GROUP_H_
#define BV_TRANSFERS_GROUPS_CDOWNLOAD_GROUP_H_

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <Poco/SharedPtr.h>
#include <Poco/Timestamp.h>

#include "bv-transfers/CDownloadManager.h"
#include "bv-transfers/CTransferManagerBase.h"
#include "bv-transfers/dt_error.h"
#include "groups/CFileStatsList.h"
#include "groups/CGroupBase.h"
#include "groups/GroupInitParams.h"

namespace bv_transfers {

class CDatabase;
class CDownloadFile;
class CDownloadGroupsDbInfo;
class IDownloadEngineCallback;

// One download bucket: the files the application asked to download into
// one local folder, handed to the download engine one at a time. Files are
// made on the engine thread (initFiles); the group completes as soon as
// every valid file completed and none is pending (there is no queue mark).
//
// Threads: the API thread queues, dequeues, pauses, cancels and reads the
// state; the engine thread makes and hands out files, takes them back and
// resumes; channel threads report file events (with the file's mutex
// held: lock order file, then group). Everything runs under m_mutex except
// queueFiles (it only queues an engine request), loadInfoFromDb (start-up)
// and construction. A file's uninitialize is called without m_mutex.
//
// The engine-facing operations are virtual so that engine tests can stand
// in for the group.
class CDownloadGroup : public CGroupBase<CDownloadManager::ICallback> {
 public:
  struct TransferGroupInitParams : public GroupInitParams {
    TransferGroupInitParams() : minMultipartSize(0), engineCallback(nullptr) {}
    std::wstring downloadFolder;  // File URL or "bookmark://" URL.
    uint64_t minMultipartSize;
    IDownloadEngineCallback* engineCallback;  // Not owned; may be null.
  };

  // Stores the group's row when params.newGroup is set.
  explicit CDownloadGroup(const TransferGroupInitParams& params);
  ~CDownloadGroup() override;

  // API thread: queues the files' creation on the engine thread.
  virtual void queueFiles(std::vector<CDownloadManager::FileDownloadDetails>& files);
  virtual void dequeueFile(std::vector<CDownloadManager::FileDownloadDetails>& files);
  virtual int getGroupState(CDownloadManager::GroupState& out);

  // Engine thread: makes the file objects of a queue.
  virtual void initFiles(std::vector<CDownloadManager::FileDownloadDetails>& files);
  // The next file, prepared for download; null when there is none.
  virtual Poco::SharedPtr<CDownloadFile> popFileForTransfer();
  // The engine hands back a file whose channels have all ended.
  virtual void removeFileTransfered(CDownloadFile* file, const std::string& id);
  virtual bool isEmpty();
  virtual bool isCanceled();

  // A file's bytes moved (bytesDelta, negative when bytes stop counting) or
  // its state changed; the group fills in the record's ids. unrecoverable:
  // the file object cannot go on (its finished size is wrong); the group
  // drops it and adds the file again. Channel threads, file mutex held.
  virtual void onDownloadProgress(std::string& fileId, long long bytesDelta,
                                  CTransferManagerBase::FileState& fileState,
                                  bool unrecoverable);

  // ITransferGroup.
  void cancelGroup() override;
  bool isPaused() override;
  // Start-up, before the engine runs: the files and channels of the rows.
  void loadInfoFromDb() override;

  std::wstring getDownloadFolder() const { return m_downloadFolder; }

 protected:
  void onResume() override;
  void updateGroupState(CTransferManagerBase::GroupStatus status,
                        transfer_defs::GroupErrorType errorType) override;
  void onPause() override;
  ITransferEngineCallback* getEngineCallback() override;
  void onRetryCounterChanged() override;

 private:
  typedef CDownloadFileStatsList::FilePtr FilePtr;
  typedef CDownloadFileStatsList::FileList FileList;

  struct MadeFile {
    CDownloadManager::FileDownloadDetails details;
    FilePtr file;
    dt_error result = DT_SUCCESS;
    bool duplicate = false;
  };
  // A new file object, initialised. REQUIRES: m_mutex not held (the file's
  // initialisation takes the file's mutex, which comes first).
  dt_error makeFile(const CDownloadManager::FileDownloadDetails& details, FilePtr& out);
  // Makes the files recreateFile asked for and puts them in their entries.
  // REQUIRES: m_mutex not held.
  void makePendingFiles();
  void onResumeUnlocked() override;
  bool isPausedLocked() override;
  // REQUIRES: m_mutex held (below too). Files made by makeFile (result r)
  // enter the list with their event.
  bool addMadeFile(const CDownloadManager::FileDownloadDetails& details, dt_error r,
                   const FilePtr& file, bool viaGroup, bool sendEvent, bool addToList);
  dt_error prepareFileForTransfer(FilePtr file,
                                  const CDownloadManager::FileDownloadDetails& details,
                                  bool viaGroup);
  void sendEventDueToFileError(const CDownloadManager::FileDownloadDetails& details,
                               long long size, bool viaGroup, dt_error error);
  void onDownloadProgressNoLock(std::string& fileId, long long bytesDelta,
                                CTransferManagerBase::FileState& fileState, bool unrecoverable);
  void updateGroupStateComputation(bool due, CTransferManagerBase::FileStatus reason);
  void updateGroupEmptyFlag();
  void completeGroup();
  // Tells the application the state record. REQUIRES: m_mutex held.
  void tellGroupState();
  void removeFromDb();
  void prepareErroredDownloadsToResume();
  // Asks for a re-added entry's file to be made again (makePendingFiles).
  bool recreateFile(const CDownloadManager::FileDownloadDetails& details);

  bool m_cancelled;  // GUARDED_BY(m_mutex)
  const uint64_t m_minMultipartSize;
  std::wstring m_downloadFolder;  // Local path of the folder.
  CDownloadFileStatsList m_files;  // GUARDED_BY(m_mutex)
  CDownloadManager::GroupState m_state;  // GUARDED_BY(m_mutex)
  IDownloadEngineCallback* const m_engine;  // Not owned; may be null.
  const std::wstring m_downloadFolderUrl;
  Poco::SharedPtr<CDownloadGroupsDbInfo> m_groupsTable;  // Null without a database.
  Poco::Timestamp m_lastEventTime;  // GUARDED_BY(m_mutex)
  // The status the application heard last: a change is always told.
  int32_t m_lastToldStatus;  // GUARDED_BY(m_mutex)
  // Files a resume met while their re-initialisation was pending; made
  // again when the engine hands them back. GUARDED_BY(m_mutex).
  std::set<std::string> m_resumeWhenHandedBack;
  // Files whose channels the engine took (popFileForTransfer) and has not
  // handed back; only compared. GUARDED_BY(m_mutex).
  std::set<const CDownloadFile*> m_handedToEngine;
  // Work for after the mutex (a file's calls that take the file's mutex).
  // GUARDED_BY(m_mutex).
  std::vector<CDownloadManager::FileDownloadDetails> m_toRecreate;
  FileList m_toReset;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_GROUPS_CDOWNLOAD_GROUP_H_
