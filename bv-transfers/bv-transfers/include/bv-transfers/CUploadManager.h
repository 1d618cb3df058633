#ifndef BV_TRANSFERS_CUPLOAD_MANAGER_H_
#define BV_TRANSFERS_CUPLOAD_MANAGER_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bv-transfers/BvTransfersExport.h"
#include "bv-transfers/CTransferManagerBase.h"

namespace bv_transfers {

class CUploadManagerProxy;

// The library's upload API: upload groups (one per bucket), their files and
// the upload engine. Every operation catches the library's exceptions,
// logs them and returns the fallback named below; none reaches the
// caller. API calls are serialised by the manager's API mutex; startup(),
// shutdown() and hasActiveTransfers() do not take it.
class BV_TRANSFERS_EXPORT CUploadManager : public CTransferManagerBase {
 public:
  struct BV_TRANSFERS_EXPORT Configuration
      : public CTransferManagerBase::Configuration {
    Configuration();

    // Milliseconds between upload progress reports to the server.
    uint32_t serverTransferProgressInterval;
  };

  struct BV_TRANSFERS_EXPORT GroupState : public CTransferManagerBase::GroupState {
    GroupState();
    GroupState(const GroupState&) = default;
    GroupState& operator=(const GroupState& other);

    // The application said that no more files will come.
    bool marked;
  };

  // One file to upload, as the application gives it.
  struct BV_TRANSFERS_EXPORT FileDesc {
    FileDesc() = default;
    FileDesc(const FileDesc&) = default;
    FileDesc& operator=(const FileDesc& other);

    std::string uid;
    // A plain file URL, or "bookmark://" and the Base64 text of a
    // security-scoped bookmark.
    std::wstring fileUrl;
    std::string uploadUrl;  // Used for single-part uploads.
    // Extra HTTP headers of that upload, sent in this order.
    std::vector<std::pair<std::string, std::string>> headers;
  };

  // Implemented by the application. Called on library threads with the
  // group's mutex held: copy what is needed and never call the manager from
  // inside. The records are valid only during the call. The library never
  // deletes the object; it must outlive every call the manager can make.
  class ICallback {
   public:
    virtual void onGroupStateChanged(const CUploadManager::GroupState& state) = 0;
    virtual void onFileStateChanged(const CTransferManagerBase::FileState& state) = 0;

   protected:
    ~ICallback() = default;
  };

  // Restores the stored upload groups; the engine waits for startup().
  CUploadManager();
  ~CUploadManager() override;

  // A copy of the current configuration, taken under the API mutex; the
  // defaults when that fails.
  Configuration getConfiguration();
  // 0; 2 on failure. A minMultipartSize of 0 means the default. Groups
  // that exist keep the multi-part size and verify flag they were made with.
  int setConfiguration(const Configuration& configuration);

  // The new group's id; -1 when none was made.
  int createGroup(const std::string& bucketId, const std::string& bucketType,
                  const std::string& bucketToken, unsigned long long tokenExpires);
  // The id of the oldest group of that bucket; -1 when there is none.
  int findGroupByBucketId(const std::string& bucketId);
  // Replaces the callback of the manager and of every group; null is
  // accepted. Not owned.
  void subscribeToEvents(ICallback* callback);

  // A group id that matches no group is logged as a warning and ignored.
  void queueFiles(int groupId, const std::vector<FileDesc>& files);
  void dequeueFile(int groupId, const std::vector<FileDesc>& files);
  // Marking says that no more files will come: the group completes once
  // its files are done.
  void markQueue(int groupId);
  void unmarkQueue(int groupId);
  bool isQueueMarked(int groupId);

  // 0 filled; 1 no such group (state untouched); 2 on failure.
  int getGroupState(int groupId, GroupState& state);
  void pauseGroup(int groupId);
  // A manual resume: the group's retry counter starts again from 0.
  void resumeGroup(int groupId);
  void cancelGroup(int groupId);

  // startup() starts the engine and then hands every group's state to the
  // callback on the calling thread; shutdown() stops the engine and waits
  // for it (groups and files stay).
  void startup() override;
  void shutdown() override;

  // The engine has active or waiting transfers.
  bool hasActiveTransfers();
  // Appends one state per group, in registry order; state is not cleared.
  void fetchGroupsInfo(std::vector<GroupState>& states);
  int getGroupsCount();

 private:
  // Owned; null only when its allocation failed.
  CUploadManagerProxy* m_impl;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_CUPLOAD_MANAGER_H_
