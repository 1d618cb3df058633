#ifndef BV_TRANSFERS_CUPLOAD_MANAGER_H_
#define BV_TRANSFERS_CUPLOAD_MANAGER_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bv-transfers/BvTransfersExport.h"
#include "bv-transfers/CTransferManagerBase.h"

namespace bv_transfers {

// The library's upload API.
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
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_CUPLOAD_MANAGER_H_
