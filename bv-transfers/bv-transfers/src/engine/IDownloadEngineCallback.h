#ifndef BV_TRANSFERS_ENGINE_IDOWNLOAD_ENGINE_CALLBACK_H_
#define BV_TRANSFERS_ENGINE_IDOWNLOAD_ENGINE_CALLBACK_H_

#include <list>
#include <vector>

#include <Poco/SharedPtr.h>

#include "bv-transfers/CDownloadManager.h"
#include "engine/ITransferEngineCallback.h"

namespace bv_transfers {

class CDownloadFile;
class CDownloadGroup;

// The download engine as download groups and files reach it. Each
// operation only queues a request; groups call them with their own mutex
// held.
class IDownloadEngineCallback : public virtual ITransferEngineCallback {
 public:
  typedef std::list<Poco::SharedPtr<CDownloadFile>> FileList;

  virtual void requestDownloadCancel(FileList& files) = 0;
  virtual void requestDownloadPause(FileList& files) = 0;
  virtual void requestDownloadResume(FileList& files) = 0;
  virtual void requestFileAddPaused(Poco::SharedPtr<CDownloadFile>& file) = 0;
  // group: alive during the call.
  virtual void requestGroupRemove(CDownloadGroup* group) = 0;
  virtual void requestFilesInit(CDownloadGroup* group,
                                std::vector<CDownloadManager::FileDownloadDetails>& files) = 0;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_ENGINE_IDOWNLOAD_ENGINE_CALLBACK_H_
