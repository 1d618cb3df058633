#ifndef BV_TRANSFERS_GROUPS_CUPLOAD_GROUP_H_
#define BV_TRANSFERS_GROUPS_CUPLOAD_GROUP_H_

#include <string>

#include <Poco/SharedPtr.h>

#include "bv-transfers/CTransferManagerBase.h"
#include "engine/ITransferGroup.h"

namespace bv_transfers {

class IUploadFile;

// One upload bucket: the files queued for it, handed to the upload engine
// one at a time. So far only what the upload engine and the upload files
// use; every operation takes the group mutex (the engine may hold its list
// mutex when it calls).
//
// Lock order: a file reports (onUploadProgress) with its own mutex held, so
// the file's mutex comes before the group's. The file operations that the
// group calls with its mutex held (the preparation, the reset, the size and
// state reads) take only a lock of the file's that is never held while the
// file calls out. A file's uninitialize takes the file's mutex: the group
// calls it without its own mutex held (for example on files it took out of
// its list under the mutex), or a report of that file waiting for the group
// would never get it.
class CUploadGroup : public ITransferGroup {
 public:
  // The next file, prepared for upload; null when there is none. The
  // preparation runs here, on the engine thread, with the group mutex held:
  // a file found complete reports from a pool thread.
  virtual Poco::SharedPtr<IUploadFile> popFileForUpload() = 0;
  // The engine hands back a file whose channels have all ended.
  virtual void removeFileUploaded(IUploadFile* file, const std::string& uid) = 0;
  virtual bool isQueueMarked() = 0;
  virtual bool isEmpty() = 0;
  virtual bool isCanceled() = 0;
  // async false: marks the queue on the calling thread.
  virtual void markQueue(bool async) = 0;

  // One event of a file: its progress delta (negative when bytes stop
  // counting) and its state record, whose ids the group fills in.
  // unrecoverable: the file object cannot go on (its source changed); the
  // group drops it and adds the file again from the start. Called on
  // channel threads and pool threads with the file's mutex held.
  virtual void onUploadProgress(std::string& fileId, long long bytesDelta,
                                CTransferManagerBase::FileState& fileState,
                                bool unrecoverable) = 0;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_GROUPS_CUPLOAD_GROUP_H_
