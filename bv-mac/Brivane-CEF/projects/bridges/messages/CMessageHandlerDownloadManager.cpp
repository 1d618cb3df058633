/*
 * Turns download states into script calls in the page and opens a group's folder when the group
 * becomes done. The manager's callbacks take the browser under m_mutex and post a UI-thread task
 * that carries a copy of the state. The task builds the script and runs it and, for a group,
 * compares done with what was last recorded for that id. setContext has to come first, because
 * without a browser the callbacks drop their states, and after detach the handler can't be brought
 * back.
 */
#include "bridges/messages/CMessageHandlerDownloadManager.h"

#include <memory>

#include "bvt-core/string_convert.h"
#include "include/base/cef_bind.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "json/TransferJson.h"
#include "platform/IOsFileExplorer.h"
#include "platform/PlatformFactory.h"

namespace brivane {
namespace messages {

using bv_transfers::CDownloadManager;
using bv_transfers::CTransferManagerBase;

CMessageHandlerDownloadManager::CMessageHandlerDownloadManager()
    : CMessageHandlerDownloadManager(PlatformFactory::system()) {}

CMessageHandlerDownloadManager::CMessageHandlerDownloadManager(PlatformFactory& platform) : m_platform(platform) {}

CMessageHandlerDownloadManager::~CMessageHandlerDownloadManager() {
  // Covers a handler released without detach(); after detach() m_manager is already null.
  if (m_manager) m_manager->subscribeToEvents(nullptr);
}

void CMessageHandlerDownloadManager::setContext(const HandlerContext& context) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_detached) return;
    m_browser = context.browser;
  }
  setPageRule(context);
  // The old manager has to be unsubscribed while m_manager still points to it. The same manager is
  // kept and simply subscribed to again below.
  if (m_manager && m_manager != context.downloadManager) m_manager->subscribeToEvents(nullptr);
  m_manager = context.downloadManager;
  // Comes last, so that a callback arriving at once on another thread already finds the browser
  // and the page rule set.
  if (m_manager) m_manager->subscribeToEvents(this);
}

void CMessageHandlerDownloadManager::detach() {
  {
    // The lock ends with this block because the unsubscribe below waits for running callbacks, and
    // those take m_mutex in postingBrowser(). Holding it there would deadlock.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_detached = true;
    m_browser = nullptr;
  }
  // Returns once no callback of the manager runs in this object.
  if (m_manager) m_manager->subscribeToEvents(nullptr);
  m_manager = nullptr;
}

CefRefPtr<CefBrowser> CMessageHandlerDownloadManager::postingBrowser() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_detached ? nullptr : m_browser;
}

void CMessageHandlerDownloadManager::onGroupStateChanged(const CDownloadManager::GroupState& state) {
  CefRefPtr<CefBrowser> browser = postingBrowser();
  if (!browser) return;
  CefPostTask(TID_UI, base::Bind(&CMessageHandlerDownloadManager::pushGroupState, this, browser, state));
}

void CMessageHandlerDownloadManager::onFileStateChanged(const CTransferManagerBase::FileState& state) {
  CefRefPtr<CefBrowser> browser = postingBrowser();
  if (!browser) return;
  CefPostTask(TID_UI, base::Bind(&CMessageHandlerDownloadManager::pushFileState, this, browser, state));
}

std::string CMessageHandlerDownloadManager::groupStateScript(const CDownloadManager::GroupState& state) {
  Json::Value stateJson(Json::objectValue);
  downloadGroupStateToJson(state, stateJson);
  Json::Value event(Json::objectValue);
  event["state"] = stateJson;
  // The id goes out as text, so group 3 becomes "3".
  event["id"] = std::to_string(state.groupId);
  event["bucketId"] = state.bucketId;
  event["type"] = groupStatusToString(state.status);
  return pageCall("_downloadManager_groupStateChanged", event);
}

std::string CMessageHandlerDownloadManager::fileStateScript(const CTransferManagerBase::FileState& state) {
  Json::Value stateJson(Json::objectValue);
  fileStateToJson(state, stateJson);
  return pageCall("_downloadManager_fileStateChanged", stateJson);
}

bool CMessageHandlerDownloadManager::isDone(const CDownloadManager::GroupState& state) {
  // A NaN percentage counts as not 0.
  const bool started = !(state.percentTransferred == 0.0f);
  // COMPLETED at 100 percent and not cancelled is done; the same with cancelled set and 0
  // completed files is not. Cancelled with 2 completed files is done whatever the status.
  return (state.status == CTransferManagerBase::GROUP_STATUS_COMPLETED && started && !state.cancelled) ||
         (state.cancelled && state.completedFiles != 0);
}

void CMessageHandlerDownloadManager::pushGroupState(CefRefPtr<CefBrowser> browser,
                                                    const CDownloadManager::GroupState& state) {
  // Returns before the state is recorded, so a state without a main frame doesn't count as seen. A
  // state whose URL the page rule refuses is still recorded below, though its script doesn't run.
  if (!browser || !browser->GetMainFrame()) return;
  runInPage(browser, groupStateScript(state));
  const bool done = isDone(state);
  const auto seen = m_doneWhenLastSeen.find(state.groupId);
  // Has to be worked out before the entry is overwritten, since seen points into the map. An id
  // first seen as done has no entry and gives false; transferring and then completed finds false
  // stored and gives true; a repeated completed finds true stored and gives false.
  const bool becameDone = done && seen != m_doneWhenLastSeen.end() && !seen->second;
  m_doneWhenLastSeen[state.groupId] = done;
  if (becameDone) openFolderInFileExplorer(state.downloadFolder);
}

void CMessageHandlerDownloadManager::pushFileState(CefRefPtr<CefBrowser> browser,
                                                   const CTransferManagerBase::FileState& state) {
  runInPage(browser, fileStateScript(state));
}

void CMessageHandlerDownloadManager::openFolderInFileExplorer(const std::wstring& folder) {
  std::unique_ptr<IOsFileExplorer> explorer(m_platform.createOsFileExplorer());
  if (!explorer) return;
  std::string path;
  bv_transfers::string_convert::WStringToString(folder, path);
  explorer->openFolder(path);
}

}  // namespace messages
}  // namespace brivane
