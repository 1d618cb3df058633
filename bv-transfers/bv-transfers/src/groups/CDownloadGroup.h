#ifndef BV_TRANSFERS_GROUPS_CDOWNLOAD_GROUP_H_
#define BV_TRANSFERS_GROUPS_CDOWNLOAD_GROUP_H_

#include <string>
#include <vector>

#include <Poco/SharedPtr.h>

#include "bv-transfers/CDownloadManager.h"
#include "bv-transfers/CTransferManagerBase.h"
#include "engine/ITransferGroup.h"

namespace bv_transfers {

class CDownloadFile;

// One download bucket: its files, handed to the download engine one at a
// time. So far what the download engine and the download files use; every
// operation takes the group mutex (the engine may hold its list mutex when
// it calls, a file its own mutex: lock order file, then group).
class CDownloadGroup : public ITransferGroup {
 public:
  // Makes the file objects of a queue; engine thread.
  virtual void initFiles(std::vector<CDownloadManager::FileDownloadDetails>& files) = 0;
  // The next file, prepared for download; null when there is none.
  virtual Poco::SharedPtr<CDownloadFile> popFileForTransfer() = 0;
  // The engine hands back a file whose channels have all ended.
  virtual void removeFileTransfered(CDownloadFile* file, const std::string& id) = 0;
  virtual bool isEmpty() = 0;
  virtual bool isCanceled() = 0;

  // A file's bytes moved (bytesDelta, negative when bytes stop counting) or
  // its state changed; fileState is the file's record. unrecoverable: the
  // file object cannot go on (its finished size is wrong); the group drops
  // it and adds the file again from the start. Channel threads, with the
  // file's mutex held.
  virtual void onDownloadProgress(std::string& fileId, long long bytesDelta,
                                  CTransferManagerBase::FileState& fileState,
                                  bool unrecoverable) = 0;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_GROUPS_CDOWNLOAD_GROUP_H_
