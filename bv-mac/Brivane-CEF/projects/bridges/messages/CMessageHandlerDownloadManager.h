#ifndef BRIVANE_BRIDGES_MESSAGES_CMESSAGE_HANDLER_DOWNLOAD_MANAGER_H_
#define BRIVANE_BRIDGES_MESSAGES_CMESSAGE_HANDLER_DOWNLOAD_MANAGER_H_

#include <cstdint>
#include <map>
#include <mutex>

#include <Poco/SharedPtr.h>

#include "bridges/messages/CMessageHandlerBase.h"
#include "bv-transfers/CDownloadManager.h"

namespace brivane {

class PlatformFactory;

namespace messages {

// Pushes the download manager's group and file states into the page
// ("_downloadManager_groupStateChanged(...)",
// "_downloadManager_fileStateChanged(...)"), as the upload handler does,
// and opens a group's folder in the file manager once it is done.
//
// A group is done when it is completed with a non-zero percentage and not
// cancelled, or cancelled with completed files. Its folder opens on the
// change into done seen by this handler: a group already done when first
// seen (every start-up, wake and page reload publishes every group again)
// does not open it, nor does any later state while it stays done.
//
// Lock order: the library's group mutex, then m_mutex. m_mutex is never
// held while calling into the library.
class CMessageHandlerDownloadManager : public CMessageHandlerBase, public bv_transfers::CDownloadManager::ICallback {
 public:
  CMessageHandlerDownloadManager();
  // platform: not owned, must outlive the handler.
  explicit CMessageHandlerDownloadManager(PlatformFactory& platform);
  ~CMessageHandlerDownloadManager() override;

  void setContext(const HandlerContext& context) override;
  void detach() override;

  void onGroupStateChanged(const bv_transfers::CDownloadManager::GroupState& state) override;
  void onFileStateChanged(const bv_transfers::CTransferManagerBase::FileState& state) override;

  static std::string groupStateScript(const bv_transfers::CDownloadManager::GroupState& state);
  static std::string fileStateScript(const bv_transfers::CTransferManagerBase::FileState& state);
  // The group is done (see above).
  static bool isDone(const bv_transfers::CDownloadManager::GroupState& state);

 private:
  // UI thread.
  void pushGroupState(CefRefPtr<CefBrowser> browser, const bv_transfers::CDownloadManager::GroupState& state);
  void pushFileState(CefRefPtr<CefBrowser> browser, const bv_transfers::CTransferManagerBase::FileState& state);
  void openFolderInFileExplorer(const std::wstring& folder);
  CefRefPtr<CefBrowser> postingBrowser();

  PlatformFactory& m_platform;
  std::mutex m_mutex;
  CefRefPtr<CefBrowser> m_browser;  // GUARDED_BY(m_mutex)
  bool m_detached = false;          // GUARDED_BY(m_mutex)
  // UI thread only.
  Poco::SharedPtr<bv_transfers::CDownloadManager> m_manager;  // subscribed to while set
  std::map<int32_t, bool> m_doneWhenLastSeen;                  // by group id
};

}  // namespace messages
}  // namespace brivane

#endif  // BRIVANE_BRIDGES_MESSAGES_CMESSAGE_HANDLER_DOWNLOAD_MANAGER_H_
