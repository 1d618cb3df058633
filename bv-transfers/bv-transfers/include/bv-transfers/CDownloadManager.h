#ifndef BV_TRANSFERS_CDOWNLOAD_MANAGER_H_
#define BV_TRANSFERS_CDOWNLOAD_MANAGER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "bv-transfers/BvTransfersExport.h"
#include "bv-transfers/CTransferManagerBase.h"

namespace bv_transfers {

class CDownloadManagerProxy;

// The library's download API: download groups (one per bucket, each with
// the local folder it downloads into), their files and the download engine.
// Its configuration is CTransferManagerBase::Configuration. As with the
// upload manager, no exception reaches the caller; API calls are serialised
// by the API mutex, except startup(), shutdown() and hasActiveTransfers().
class BV_TRANSFERS_EXPORT CDownloadManager : public CTransferManagerBase {
 public:
  struct BV_TRANSFERS_EXPORT GroupState : public CTransferManagerBase::GroupState {
    GroupState();
    GroupState(const GroupState&) = default;
    GroupState& operator=(const GroupState& other);

    // The folder the group downloads into, as the group resolved it.
    std::wstring downloadFolder;
  };

  // One file to download, as the application gives it.
  struct BV_TRANSFERS_EXPORT FileDownloadDetails {
    FileDownloadDetails() = default;
    FileDownloadDetails(const FileDownloadDetails&) = default;
    FileDownloadDetails& operator=(const FileDownloadDetails& other);

    std::string fileId;
    std::wstring path;  // Relative to the group's download folder.
    uint64_t size;
    uint64_t modified;  // Milliseconds since the epoch; the local file gets it.
    std::string md5Digest;  // In the service's text form.
    std::string url;        // The first download URL.
    uint64_t expires;       // Expiry of url, milliseconds since the epoch.
  };

  // Implemented by the application; the same rules as
  // CUploadManager::ICallback.
  class ICallback {
   public:
    virtual void onGroupStateChanged(const CDownloadManager::GroupState& state) = 0;
    virtual void onFileStateChanged(const CTransferManagerBase::FileState& state) = 0;

   protected:
    ~ICallback() = default;
  };

  // Restores the stored download groups; the engine waits for startup().
  CDownloadManager();
  ~CDownloadManager() override;

  // A copy of the current configuration, taken under the API mutex; the
  // defaults when that fails.
  Configuration getConfiguration();
  // 0; 2 on failure. A minMultipartSize of 0 means the default.
  int setConfiguration(const Configuration& configuration);

  // downloadFolder: the local folder as a wide file URL. The new group's
  // id; -1 when none was made.
  int createGroup(const std::string& bucketId, const std::string& bucketType,
                  const std::string& bucketToken, unsigned long long tokenExpires,
                  const std::wstring& downloadFolder);
  // The id of the oldest group of that bucket; -1 when there is none.
  int findGroupByBucketId(const std::string& bucketId);
  // Replaces the callback of the manager and of every group; null is
  // accepted. Not owned.
  void subscribeToEvents(ICallback* callback);

  // A group id that matches no group is logged as a warning and ignored.
  void queueFiles(int groupId, const std::vector<FileDownloadDetails>& files);
  void dequeueFiles(int groupId, const std::vector<FileDownloadDetails>& files);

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
  CDownloadManagerProxy* m_impl;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_CDOWNLOAD_MANAGER_H_
