#ifndef BRIVANE_BRIDGES_CQUERY_HANDLER_UPLOAD_MANAGER_H_
#define BRIVANE_BRIDGES_CQUERY_HANDLER_UPLOAD_MANAGER_H_

#include <Poco/SharedPtr.h>

#include "bridge/CQueryHandlerBase.h"
#include "bridge/IAppLifecycleEventsHandler.h"
#include "bv-transfers/CUploadManager.h"

namespace brivane {

// "uploadManagerBridge_IPC": the upload configuration, upload groups and
// their files, through the library's upload manager; starts the manager
// when the page is ready and stops it when the browser closes. UI thread
// only.
//
// A request naming a group that does not exist fails with -1, as does one
// whose "groupId" is malformed; file entries that name no file are left
// out and logged; a group without bucket id or token is refused.
class CQueryHandlerUploadManager : public CQueryHandlerBase, public IAppLifecycleEventsHandler {
 public:
  CQueryHandlerUploadManager();
  ~CQueryHandlerUploadManager() override;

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
  Json::Value markQueue(const Json::Value& params);
  Json::Value unmarkQueue(const Json::Value& params);
  Json::Value pauseGroup(const Json::Value& params);
  Json::Value resumeGroup(const Json::Value& params);
  Json::Value cancelGroup(const Json::Value& params);

  // The manager; throws when there is none yet (the query fails with -1).
  bv_transfers::CUploadManager& manager();
  // The "groupId" of params, which must name an existing group; throws
  // otherwise.
  int32_t existingGroupId(const Json::Value& params);
  // "queueFiles" and "dequeueFiles".
  Json::Value changeFiles(const Json::Value& params, bool adding);
  Json::Value configurationReply();

  Poco::SharedPtr<bv_transfers::CUploadManager> m_manager;  // empty until setContext
};

}  // namespace brivane

#endif  // BRIVANE_BRIDGES_CQUERY_HANDLER_UPLOAD_MANAGER_H_
