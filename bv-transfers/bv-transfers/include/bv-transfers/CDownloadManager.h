#ifndef BV_TRANSFERS_CDOWNLOAD_MANAGER_H_
#define BV_TRANSFERS_CDOWNLOAD_MANAGER_H_

#include <cstdint>
#include <string>

#include "bv-transfers/BvTransfersExport.h"
#include "bv-transfers/CTransferManagerBase.h"

namespace bv_transfers {

// The library's download API. Its configuration is
// CTransferManagerBase::Configuration.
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
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_CDOWNLOAD_MANAGER_H_
