#ifndef BV_TRANSFERS_ENGINE_CUPLOAD_ENGINE_H_
#define BV_TRANSFERS_ENGINE_CUPLOAD_ENGINE_H_

#include <cstdint>
#include <vector>

#include <Poco/Runnable.h>

#include "bv-transfers/CUploadManager.h"
#include "engine/CTransferEngineBase.h"
#include "engine/IUploadEngineCallback.h"

namespace bv_transfers {

class CGroupManager;

// The upload side of the library on one worker thread: the upload manager
// starts and stops it and reports queued files, upload groups and files ask
// it to cancel, pause or resume files and to mark groups, and its upload
// channels report their state changes. See CTransferEngineBase for threads
// and locking.
class CUploadEngine : private Poco::Runnable,
                      public IUploadEngineCallback,
                      public CTransferEngineBase {
 public:
  // Payload of the initialise-files request (which the upload engine takes
  // and ignores).
  struct FileInitInfo {
    CUploadGroup* group;
    int groupId;
    std::vector<CUploadManager::FileDesc> files;
  };

  // groupManager: not owned, outlives the engine. The worker is not
  // started. maxUploadSpeed: total bytes per second, 0 = no limit.
  CUploadEngine(CGroupManager& groupManager, unsigned maxConcurrentTransfers,
                unsigned maxTransferRetries, uint64_t maxUploadSpeed);
  ~CUploadEngine() override;

  void init();
  // Stops every active channel and ends the worker; blocks until it ended.
  void uninit();
  void setMaxUploadSpeed(uint64_t bytesPerSecond) { setMaxTransferSpeed(bytesPerSecond); }

  void requestUploadCancel(FileList& files) override;
  void requestUploadPause(FileList& files) override;
  void requestUploadResume(FileList& files) override;
  void requestFileAddPaused(Poco::SharedPtr<IUploadFile>& file) override;
  void requestGroupRemove(CUploadGroup* group) override;
  void requestFilesInitialize(CUploadGroup* group,
                              std::vector<CUploadManager::FileDesc>& files) override;
  void requestGroupMark(CUploadGroup* group) override;

 protected:
  void run() override;
  void handleEngineRequest(RequestType type, Poco::Any& payload) override;
  Poco::SharedPtr<ITransferFile> getFileToTransferFromGroup(GroupPtr& group) override;
  void removeChannel(ChannelPtr channel) override;

 private:
  static const EngineTexts kTexts;

  void cancelFileUpload(Poco::SharedPtr<IUploadFile> file);
  void handleFileAddPaused(Poco::SharedPtr<IUploadFile> file);
  void handleGroupMark(Poco::Any& payload);
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_ENGINE_CUPLOAD_ENGINE_H_
