#ifndef BRIVANE_BRIDGES_MESSAGES_CMESSAGE_HANDLER_UPLOAD_MANAGER_H_
#define BRIVANE_BRIDGES_MESSAGES_CMESSAGE_HANDLER_UPLOAD_MANAGER_H_

#include <mutex>

#include <Poco/SharedPtr.h>

#include "bridges/messages/CMessageHandlerBase.h"
#include "bv-transfers/CUploadManager.h"

namespace brivane {
namespace messages {

// Pushes the upload manager's group and file states into the page
// ("_uploadManager_groupStateChanged(...)", "_uploadManager_fileStateChanged(...)").
// The callbacks run on library threads under the group's mutex: they copy
// the state and post a task to the UI thread that holds the handler, the
// browser and the copy; nothing else happens there.
//
// Lock order: the library's group mutex, then m_mutex. m_mutex is never
// held while calling into the library.
class CMessageHandlerUploadManager : public CMessageHandlerBase, public bv_transfers::CUploadManager::ICallback {
 public:
  CMessageHandlerUploadManager();
  ~CMessageHandlerUploadManager() override;

  // Keeps the browser and the manager and subscribes to the manager.
  void setContext(const HandlerContext& context) override;
  void detach() override;

  void onGroupStateChanged(const bv_transfers::CUploadManager::GroupState& state) override;
  void onFileStateChanged(const bv_transfers::CTransferManagerBase::FileState& state) override;

  // The page calls for a state (also used by tests).
  static std::string groupStateScript(const bv_transfers::CUploadManager::GroupState& state);
  static std::string fileStateScript(const bv_transfers::CTransferManagerBase::FileState& state);

 private:
  // UI thread.
  void pushGroupState(CefRefPtr<CefBrowser> browser, const bv_transfers::CUploadManager::GroupState& state);
  void pushFileState(CefRefPtr<CefBrowser> browser, const bv_transfers::CTransferManagerBase::FileState& state);
  // The browser to post to; null once detached or before setContext.
  CefRefPtr<CefBrowser> postingBrowser();

  std::mutex m_mutex;
  CefRefPtr<CefBrowser> m_browser;  // GUARDED_BY(m_mutex)
  bool m_detached = false;          // GUARDED_BY(m_mutex)
  // UI thread only. Subscribed to while set.
  Poco::SharedPtr<bv_transfers::CUploadManager> m_manager;
};

}  // namespace messages
}  // namespace brivane

#endif  // BRIVANE_BRIDGES_MESSAGES_CMESSAGE_HANDLER_UPLOAD_MANAGER_H_
