#ifndef BV_TRANSFERS_FILES_CDOWNLOAD_FILE_H_
#define BV_TRANSFERS_FILES_CDOWNLOAD_FILE_H_

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include <Poco/Mutex.h>
#include <Poco/SharedPtr.h>

#include "bv-transfers/CDownloadManager.h"
#include "bv-transfers/CTransferManagerBase.h"
#include "bv-transfers/dt_error.h"
#include "buffers/ITransferBufferManager.h"
#include "channels/IDownloadUrlSource.h"
#include "channels/ITransferChannel.h"
#include "channels/ITransferFile.h"
#include "db/CDownloadChannelsDbInfo.h"
#include "log/CBucketSpecificLogger.h"
#include "progress/CTransferProgressTracker.h"
#include "utils/CFileChannelsInfo.h"

namespace bv_transfers {

class CDownloadFilesDbInfo;
class CDownloadGroup;
class IOSResource;

// One file of a download group: an entry of the bucket written into the
// group's local folder. The file is split into at most kMaxParts byte
// ranges, one CDownloadChannel each; every channel writes into the
// temporary file (the final path followed by ".dl"), which replaces the
// final path in one rename once every range has arrived and the size is
// right, and then gets the server's modification time. A file already at
// the final path stays untouched until that rename.
//
// The file keeps the URL its channels read from: the initial one while it
// has not expired and the server has not refused it, otherwise the
// location the service's REST download URL redirects to, fetched once and
// shared until a channel forces a new one.
//
// Restart safety: a channel records its range as completed only after the
// range's bytes were flushed to the storage device. A restored range
// recorded as completed is trusted only when the temporary file exists and
// reaches the range's end; otherwise it is fetched again.
//
// Threads: initialize, initFromDb, the preparation, getChannelsToTransfer,
// getChannelVector, uninitialize and removeFromDb run on the engine thread
// (or the group's restoring thread); the channel events and the URL
// operations on channel threads.
// Locking: m_mtx guards every field that channel threads touch. It is held
// while the URL is fetched from the service (the file's other channels and
// their events wait), while the file reports to its group (lock order:
// file, then group) and during the completion (size check, rename,
// modification time) on the last channel's thread. It is never held while
// the file subscribes to or leaves a channel's events: a channel event in
// flight holds its delegate (and, behind it, the event) and waits for
// m_mtx. Lock order: a channel's delegate, then m_mtx, then the group.
class CDownloadFile : public ITransferFile, public IDownloadUrlSource {
 public:
  typedef std::list<Poco::SharedPtr<ITransferChannel>> ChannelList;

  // A file is split into at most this many ranges.
  static const unsigned kMaxParts = 1000;
  // Range size of a restored file that has to be split again.
  static const uint64_t kDefaultPartSize = 52428800;

  // Nothing happens before an initialisation, which takes the tables.
  CDownloadFile();
  // Runs uninitialize, then releases the channels (which join their
  // threads: never release a file on one of its channels' threads).
  ~CDownloadFile() override;

  // ITransferFile. The ids are fixed by the initialisation.
  void getUid(std::string& uid) override;
  void getBucketUid(std::string& bucketUid) override;
  int getGroupId() override;
  // Appends every channel whose range is not recorded as completed.
  void getChannelsToTransfer(ChannelList& channels) override;

  // New file: paths, REST URL, the file's row, then the ranges and their
  // channels (each storing its row). group: not owned, outlives the file.
  // 0; DT_FAILURE without a buffer manager; DT_INVALID_REQUEST when the
  // relative path names nothing inside the folder or holds a control
  // character, or when the file's uid is stored for another group (whose
  // rows stay as they are); DT_LOCAL_FILE_ERROR when another download file
  // of the process already claimed the final or temporary path (two texts
  // naming one entry count as one path). The claim lasts until uninitialize.
  virtual dt_error initialize(const std::string& bucketId, const std::string& token,
                              const std::wstring& folderUrl,
                              const CDownloadManager::FileDownloadDetails& details,
                              CDownloadGroup* group, uint64_t partSize, uint64_t bufferSize);
  // Clears the parent group, detaches every channel from the file (events
  // and parent); a cancelled file also deletes its temporary file. Then
  // releases the file's local paths.
  virtual void uninitialize();
  virtual void getOriginalFileDesc(CDownloadManager::FileDownloadDetails& out);
  // Targets of every channel's progressEvent and stateEvent.
  virtual void onProgress(const long long& delta);
  virtual void onChannelStateChanged(const void* sender,
                                     const ITransferChannel::StateEventData& data);
  // Appends every channel.
  virtual void getChannelVector(ChannelList& channels);
  // Not owned; null after uninitialize. Takes m_mtx.
  virtual CDownloadGroup* getParentGroup();
  // Deletes the file's channel rows, then its file row.
  virtual void removeFromDb();
  // Lets channel events reach the file again after a failure.
  virtual void resetErrorState();
  virtual void getFileState(CTransferManagerBase::FileState& out);

  // IDownloadUrlSource.
  dt_error refreshDownloadUrl(std::string& url, bool force) override;
  void setRedirectedFileUrl(const std::string& url) override;
  uint64_t getDownloadFileSize() override;

  // Stored file: rebuilds the channels from the rows the start-up analysis
  // holds for the file, with their completed ranges (see the class
  // comment); a file without rows, or whose rows do not tile [0, size)
  // exactly, is split again (its rows replaced). tmpFilePath: the stored temporary path, used when it is the
  // final path's own. 0, or the initialisation's codes.
  dt_error initFromDb(const std::string& bucketId, const std::string& token,
                      const std::wstring& folderUrl, const std::wstring& tmpFilePath,
                      CDownloadGroup* group,
                      const CDownloadManager::FileDownloadDetails& details,
                      uint64_t bufferSize);
  // Always true: the group prepares the file at every hand-over.
  bool isPrepareForUploadRequired();
  // Before the channels run: 0 (the temporary file is ready, kept when
  // ranges of it were already downloaded); DT_CANCELLED (6) when nothing
  // needs to be downloaded: an up-to-date copy is at the final path, or a
  // restored file whose ranges all arrived was finished here;
  // DT_LOCAL_FILE_ERROR when the temporary file, its folders or the final
  // name cannot be made. Engine thread, at a hand-over, while none of the
  // file's channels runs (new, restored, or parked after an error); takes
  // no lock, so that a group may call it with its own mutex held.
  dt_error prepareForTransfer();

  // Paths, for the group and tests.
  std::wstring getFinalPath();
  std::wstring getTempFilePath();

 private:
  CDownloadFile(const CDownloadFile&) = delete;
  CDownloadFile& operator=(const CDownloadFile&) = delete;

  // Set-up shared by both initialisations. REQUIRES: m_mtx held.
  dt_error basicInit(const std::string& bucketId, const std::string& token,
                     const std::wstring& folderUrl,
                     const CDownloadManager::FileDownloadDetails& details,
                     CDownloadGroup* group, const std::wstring& tmpFilePath);
  bool makeBufferManager(uint64_t bufferSize);
  // initFromDb's work on the file's stored rows: ranges recorded as
  // completed that the temporary file does not hold go back to be fetched.
  // REQUIRES: m_mtx held.
  void restoreRanges(const std::vector<CDownloadChannelsDbInfo::ChannelInfo>& rows);
  // True when the rows, sorted by offset, cover [0, size) without gap or
  // overlap (an empty file: one empty range).
  bool rangesTileFile(const std::vector<CDownloadChannelsDbInfo::ChannelInfo>& sortedRows) const;
  // Claims the final and temporary paths process-wide, once; false (and
  // logged) when another file holds either. REQUIRES: m_mtx held.
  bool claimLocalPaths();
  // REQUIRES: m_mtx held.
  void releaseLocalPaths();
  bool generateActualFilePath(const std::wstring& folderUrl);
  void generateTmpFilePath();
  void generateDownloadUrl(const std::string& bucketId, const std::string& token);
  // Splits the file into ranges of partSize (at most kMaxParts) with new
  // channels. REQUIRES: m_mtx held.
  void createRanges(uint64_t partSize);
  // The channel is listed, but it reaches the file's events only after
  // subscribeNewChannels. REQUIRES: m_mtx held.
  Poco::SharedPtr<ITransferChannel> createChannel(uint64_t offset, uint64_t size,
                                                  unsigned index, bool isNew,
                                                  ITransferChannel::State state);
  // Subscribes the file to the events of the channels made since the last
  // call; before any of them starts. Not under m_mtx, which a channel event
  // takes while it holds its delegate: subscribing takes the event's lock,
  // which removing a delegate holds while it waits for that delegate.
  // REQUIRES: m_mtx not held.
  void subscribeNewChannels();

  bool checkIfDownloadRequired();
  dt_error createLocalFile();
  // Every range recorded as completed. REQUIRES: m_mtx held, or no channel
  // runs (the preparation; likewise below).
  bool allRangesCompleted() const;
  // Puts every range back to be fetched from its start.
  void restartAllRanges();
  // Size check, rename and modification time of a file whose ranges have
  // all arrived; fills state's status and error type. false when the size
  // is wrong.
  bool completeDownload(CTransferManagerBase::FileState& state);
  bool verifyDownloadedFileSize();
  bool changeNameToOriginal();
  void setLastModified();

  // REQUIRES: m_mtx held.
  bool isInitialDownloadUrlValid() const;
  dt_error generateRealUrl();
  void getFileStateInternal(CTransferManagerBase::FileState& out);
  void report(CTransferManagerBase::FileState& state, long long delta, bool unrecoverable);

  Poco::FastMutex m_mtx;

  CDownloadManager::FileDownloadDetails m_fileDetails;
  CDownloadGroup* m_parentGroup;  // Not owned. GUARDED_BY(m_mtx); null after uninitialize.
  std::string m_bucketId;
  int m_groupId;
  std::wstring m_finalPath;
  std::wstring m_tempFilePath;
  std::string m_downloadRequestUrl;  // The REST download URL; holds the token.
  std::string m_redirectedUrl;       // GUARDED_BY(m_mtx)
  bool m_initialUrlRefused;          // GUARDED_BY(m_mtx)
  CFileChannelsInfo m_channels;      // GUARDED_BY(m_mtx) after the initialisation.
  ChannelList m_unsubscribed;        // GUARDED_BY(m_mtx): made, not yet subscribed.
  bool m_prepareRequired;
  uint64_t m_bytesTransferred;       // GUARDED_BY(m_mtx)
  CTransferProgressTracker m_tracker;
  uint32_t m_completedChannels;      // GUARDED_BY(m_mtx)
  bool m_cancelled;                  // GUARDED_BY(m_mtx)
  bool m_finished;                   // GUARDED_BY(m_mtx)
  bool m_pathsClaimed;               // GUARDED_BY(m_mtx)
  Poco::SharedPtr<CDownloadFilesDbInfo> m_filesTable;        // Null without a database.
  Poco::SharedPtr<CDownloadChannelsDbInfo> m_channelsTable;  // Null without a database.
  IOSResource* m_folderResource;  // Owned; null unless the folder is a bookmark.
  CBucketSpecificLogger m_logger;
  Poco::SharedPtr<ITransferBufferManager> m_bufferManager;  // Shared with the channels.
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_FILES_CDOWNLOAD_FILE_H_
