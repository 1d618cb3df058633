#ifndef BV_TRANSFERS_ENGINE_IUPLOAD_ENGINE_CALLBACK_H_
#define BV_TRANSFERS_ENGINE_IUPLOAD_ENGINE_CALLBACK_H_

#include <list>
#include <vector>

#include <Poco/SharedPtr.h>

#include "bv-transfers/CUploadManager.h"
#include "engine/ITransferEngineCallback.h"

namespace bv_transfers {

class CUploadGroup;
class IUploadFile;

// The upload engine as upload groups and files reach it. Each operation
// only queues a request; groups call them with their own mutex held.
class IUploadEngineCallback : public virtual ITransferEngineCallback {
 public:
  typedef std::list<Poco::SharedPtr<IUploadFile>> FileList;

  virtual void requestUploadCancel(FileList& files) = 0;
  virtual void requestUploadPause(FileList& files) = 0;
  virtual void requestUploadResume(FileList& files) = 0;
  virtual void requestFileAddPaused(Poco::SharedPtr<IUploadFile>& file) = 0;
  // group: alive during the call.
  virtual void requestGroupRemove(CUploadGroup* group) = 0;
  virtual void requestGroupMark(CUploadGroup* group) = 0;
  virtual void requestFilesInitialize(CUploadGroup* group,
                                      std::vector<CUploadManager::FileDesc>& files) = 0;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_ENGINE_IUPLOAD_ENGINE_CALLBACK_H_
