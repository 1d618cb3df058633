#ifndef BV_TRANSFERS_ENGINE_CDOWNLOAD_ENGINE_H_
#define BV_TRANSFERS_ENGINE_CDOWNLOAD_ENGINE_H_

#include <cstdint>
#include <vector>

#include <Poco/Runnable.h>

#include "bv-transfers/CDownloadManager.h"
#include "engine/CTransferEngineBase.h"
#include "engine/IDownloadEngineCallback.h"

namespace bv_transfers {

class CDownloadGroupManager;

// The download side of the library on one worker thread, run as the upload
// engine runs uploads; in addition it makes the file objects of a queued
// group on its thread. See CTransferEngineBase for threads and locking.
class CDownloadEngine : private Poco::Runnable,
                        public IDownloadEngineCallback,
                        public CTransferEngineBase {
 public:
  // Payload of the initialise-files request. The group is used only when
  // the registry still holds it under that id.
  struct FileInitInfo {
    CDownloadGroup* group;
    int groupId;
    std::vector<CDownloadManager::FileDownloadDetails> files;
  };

  // groupManager: not owned, outlives the engine. The worker is not
  // started. maxDownloadSpeed: total bytes per second, 0 = no limit.
  CDownloadEngine(CDownloadGroupManager& groupManager, unsigned maxConcurrentTransfers,
                  unsigned maxTransferRetries, uint64_t maxDownloadSpeed);
  ~CDownloadEngine() override;

  void init();
  // Stops every active channel and ends the worker; blocks until it ended.
  void uninit();
  void setMaxDownloadSpeed(uint64_t bytesPerSecond) { setMaxTransferSpeed(bytesPerSecond); }

  void requestDownloadCancel(FileList& files) override;
  void requestDownloadPause(FileList& files) override;
  void requestDownloadResume(FileList& files) override;
  void requestFileAddPaused(Poco::SharedPtr<CDownloadFile>& file) override;
  void requestGroupRemove(CDownloadGroup* group) override;
  void requestFilesInit(CDownloadGroup* group,
                        std::vector<CDownloadManager::FileDownloadDetails>& files) override;

 protected:
  void run() override;
  void handleEngineRequest(RequestType type, Poco::Any& payload) override;
  Poco::SharedPtr<ITransferFile> getFileToTransferFromGroup(GroupPtr& group) override;
  void removeChannel(ChannelPtr channel) override;

 private:
  static const EngineTexts kTexts;

  void cancelFileDownload(Poco::SharedPtr<CDownloadFile> file);
  void handleFileAddPaused(Poco::SharedPtr<CDownloadFile> file);
  void handleFilesInitialize(Poco::Any& payload);
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_ENGINE_CDOWNLOAD_ENGINE_H_
