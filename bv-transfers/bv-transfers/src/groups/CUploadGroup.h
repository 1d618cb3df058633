#ifndef BV_TRANSFERS_GROUPS_CUPLOAD_GROUP_H_
#define BV_TRANSFERS_GROUPS_CUPLOAD_GROUP_H_

#include <string>

#include <Poco/SharedPtr.h>

#include "engine/ITransferGroup.h"

namespace bv_transfers {

class IUploadFile;

// One upload bucket: the files queued for it, handed to the upload engine
// one at a time. So far only what the upload engine uses; every operation
// takes the group mutex (the engine may hold its list mutex when it calls).
class CUploadGroup : public ITransferGroup {
 public:
  // The next file, prepared for upload; null when there is none.
  virtual Poco::SharedPtr<IUploadFile> popFileForUpload() = 0;
  // The engine hands back a file whose channels have all ended.
  virtual void removeFileUploaded(IUploadFile* file, const std::string& uid) = 0;
  virtual bool isQueueMarked() = 0;
  virtual bool isEmpty() = 0;
  virtual bool isCanceled() = 0;
  // async false: marks the queue on the calling thread.
  virtual void markQueue(bool async) = 0;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_GROUPS_CUPLOAD_GROUP_H_
