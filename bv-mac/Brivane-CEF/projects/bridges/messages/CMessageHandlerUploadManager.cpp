/*
 * Passes upload states on to the page. The manager's callbacks take the browser under m_mutex and
 * post a UI-thread task; the task builds the script text from its copy of the state and runs it in
 * the browser's main frame. setContext subscribes the handler and has to come before states can
 * get through, and detach ends this for good.
 */
#include "bridges/messages/CMessageHandlerUploadManager.h"

#include "include/base/cef_bind.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "json/TransferJson.h"

namespace brivane {
namespace messages {

using bv_transfers::CTransferManagerBase;
using bv_transfers::CUploadManager;

CMessageHandlerUploadManager::CMessageHandlerUploadManager() = default;

CMessageHandlerUploadManager::~CMessageHandlerUploadManager() {
  // Covers a handler released without detach(); the manager must not keep a pointer to a destroyed
  // object.
  if (m_manager) m_manager->subscribeToEvents(nullptr);
}

void CMessageHandlerUploadManager::setContext(const HandlerContext& context) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A detached handler ignores a new context, so it can't end up subscribed again.
    if (m_detached) return;
    m_browser = context.browser;
  }
  setPageRule(context);
  // When the manager changes, the old one has to be let go before m_manager is overwritten, or it
  // would go on calling this handler.
  if (m_manager && m_manager != context.uploadManager) m_manager->subscribeToEvents(nullptr);
  m_manager = context.uploadManager;
  // Subscribes after the browser is stored, since a callback that finds no browser drops its
  // state.
  if (m_manager) m_manager->subscribeToEvents(this);
}

void CMessageHandlerUploadManager::detach() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set before the unsubscribe, so a callback that starts in between gets no browser and posts
    // nothing. The lock is released first, because the unsubscribe waits for callbacks that may
    // themselves be waiting for m_mutex.
    m_detached = true;
    m_browser = nullptr;
  }
  // Returns once no callback of the manager runs in this object.
  if (m_manager) m_manager->subscribeToEvents(nullptr);
  m_manager = nullptr;
}

// Hands out a reference of its own, so the browser stays alive for the caller after the lock is
// gone, even if detach() clears m_browser meanwhile.
CefRefPtr<CefBrowser> CMessageHandlerUploadManager::postingBrowser() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_detached ? nullptr : m_browser;
}

void CMessageHandlerUploadManager::onGroupStateChanged(const CUploadManager::GroupState& state) {
  CefRefPtr<CefBrowser> browser = postingBrowser();
  if (!browser) return;
  // The bound task holds a reference to this handler, so it can run safely after the registry has
  // released it.
  CefPostTask(TID_UI, base::Bind(&CMessageHandlerUploadManager::pushGroupState, this, browser, state));
}

void CMessageHandlerUploadManager::onFileStateChanged(const CTransferManagerBase::FileState& state) {
  CefRefPtr<CefBrowser> browser = postingBrowser();
  if (!browser) return;
  CefPostTask(TID_UI, base::Bind(&CMessageHandlerUploadManager::pushFileState, this, browser, state));
}

std::string CMessageHandlerUploadManager::groupStateScript(const CUploadManager::GroupState& state) {
  Json::Value stateJson(Json::objectValue);
  uploadGroupStateToJson(state, stateJson);
  Json::Value event(Json::objectValue);
  event["state"] = stateJson;
  event["id"] = std::to_string(state.groupId);
  event["bucketId"] = state.bucketId;
  event["type"] = groupStatusToString(state.status);
  return pageCall("_uploadManager_groupStateChanged", event);
}

std::string CMessageHandlerUploadManager::fileStateScript(const CTransferManagerBase::FileState& state) {
  Json::Value stateJson(Json::objectValue);
  fileStateToJson(state, stateJson);
  return pageCall("_uploadManager_fileStateChanged", stateJson);
}

void CMessageHandlerUploadManager::pushGroupState(CefRefPtr<CefBrowser> browser,
                                                  const CUploadManager::GroupState& state) {
  // Uses the browser bound at posting time, not m_browser, so a state queued before detach() still
  // reaches the page. runInPage covers a missing main frame.
  runInPage(browser, groupStateScript(state));
}

void CMessageHandlerUploadManager::pushFileState(CefRefPtr<CefBrowser> browser,
                                                 const CTransferManagerBase::FileState& state) {
  runInPage(browser, fileStateScript(state));
}

}  // namespace messages
}  // namespace brivane
