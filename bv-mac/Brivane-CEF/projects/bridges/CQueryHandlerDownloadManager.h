#ifndef BRIVANE_BRIDGES_CQUERY_HANDLER_DOWNLOAD_MANAGER_H_
#define BRIVANE_BRIDGES_CQUERY_HANDLER_DOWNLOAD_MANAGER_H_

#include <functional>
#include <string>

#include <Poco/SharedPtr.h>

#include "bridge/CQueryHandlerBase.h"
#include "bridge/IAppLifecycleEventsHandler.h"
#include "bv-transfers/CDownloadManager.h"

namespace brivane {

class ModalDialogScope;
class PlatformFactory;

// "downloadManagerBridge_IPC": the download twin of the upload bridge,
// with an auto-download setting held here (never stored) and the choice
// of each new group's folder: an automatic folder, or one the user picks
// in a folder chooser with a write check. UI thread only.
//
// A group's folder is the chosen folder and one name made from the
// bucket's summary (see GroupFolder.h), always strictly inside the chosen
// folder. Unknown or malformed group ids fail with -1; file entries that
// name no file are left out and logged; a group without bucket id or
// token is refused (null).
class CQueryHandlerDownloadManager : public CQueryHandlerBase, public IAppLifecycleEventsHandler {
 public:
  // The user's home folder, for the default automatic folder.
  using HomeFolderSource = std::function<std::string()>;

  CQueryHandlerDownloadManager();
  // platform: not owned, must outlive the bridge.
  CQueryHandlerDownloadManager(PlatformFactory& platform, HomeFolderSource home);
  ~CQueryHandlerDownloadManager() override;

  // Holds the bridge across the query: the folder chooser runs a nested
  // main loop (see ModalDialogScope).
  bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64_t queryId, const CefString& request,
               bool persistent, CefRefPtr<Callback> callback) override;
  void setContext(const HandlerContext& context) override;
  Poco::Any getInterface(int id) override;

  void onAppStartup() override;
  void onAppShutdown() override;

 private:
  Json::Value getConfiguration(const Json::Value& params);
  Json::Value setConfiguration(const Json::Value& params);
  Json::Value fetchGroupsState(const Json::Value& params);
  Json::Value createGroup(const Json::Value& params);
  Json::Value queueFiles(const Json::Value& params);
  Json::Value dequeueFiles(const Json::Value& params);
  Json::Value pauseGroup(const Json::Value& params);
  Json::Value resumeGroup(const Json::Value& params);
  Json::Value cancelGroup(const Json::Value& params);

  // The group folder for a "createGroup" request, made when missing;
  // false when there is none (no folder chosen, or the bridge went while
  // the chooser ran).
  bool getDownloadPath(const Json::Value& params, std::string& path);
  bool getAutoDownloadDirectory(std::string& path);
  bool getDefaultAutoDownloadDirectory(std::string& path);
  bool chooseDownloadFolder(std::string& path, const ModalDialogScope& scope);

  bv_transfers::CDownloadManager& manager();
  int32_t existingGroupId(const Json::Value& params);
  Json::Value changeFiles(const Json::Value& params, bool adding);
  Json::Value configurationReply();

  PlatformFactory& m_platform;
  HomeFolderSource m_home;
  Poco::SharedPtr<bv_transfers::CDownloadManager> m_manager;  // empty until setContext
  bool m_autoDownload = false;
  std::string m_autoDownloadPath;  // UTF-8; empty = the default folder
  bool m_dialogOpen = false;
};

}  // namespace brivane

#endif  // BRIVANE_BRIDGES_CQUERY_HANDLER_DOWNLOAD_MANAGER_H_
