/*
 * Turns the page's upload queries into calls on the upload manager and its results into JSON. The
 * constructor ties each query name to a method, and setContext supplies the manager that nearly
 * all of them need. Calls on an existing group first check the id through existingGroupId, then
 * act, and reply with an empty object. Errors there are thrown and fail the query, whereas
 * createGroup catches them and answers with nulls.
 */
#include "bridges/CQueryHandlerUploadManager.h"

#include <exception>
#include <vector>

#include "bridges/TransferBridgeErrors.h"
#include "bridges/TransferFileEntries.h"
#include "json/TransferJson.h"
#include "log/AppLog.h"
#include "log/SecretMasker.h"

namespace brivane {

using bv_transfers::CUploadManager;

// The strings are the names the page sends, so changing one breaks its callers. The order here
// does not matter to "supportedMethods", which lists the names alphabetically.
CQueryHandlerUploadManager::CQueryHandlerUploadManager() {
  registerMethod("getConfiguration", &CQueryHandlerUploadManager::getConfiguration);
  registerMethod("setConfiguration", &CQueryHandlerUploadManager::setConfiguration);
  registerMethod("fetchGroupsState", &CQueryHandlerUploadManager::fetchGroupsState);
  registerMethod("createGroup", &CQueryHandlerUploadManager::createGroup);
  registerMethod("queueFiles", &CQueryHandlerUploadManager::queueFiles);
  registerMethod("markQueue", &CQueryHandlerUploadManager::markQueue);
  registerMethod("dequeueFiles", &CQueryHandlerUploadManager::dequeueFiles);
  registerMethod("unmarkQueue", &CQueryHandlerUploadManager::unmarkQueue);
  registerMethod("pauseGroup", &CQueryHandlerUploadManager::pauseGroup);
  registerMethod("resumeGroup", &CQueryHandlerUploadManager::resumeGroup);
  registerMethod("cancelGroup", &CQueryHandlerUploadManager::cancelGroup);
}

CQueryHandlerUploadManager::~CQueryHandlerUploadManager() = default;

// Shares ownership of the manager through the Poco pointer. A context without a manager leaves
// m_manager empty, and manager() throws again from then on.
void CQueryHandlerUploadManager::setContext(const HandlerContext& context) { m_manager = context.uploadManager; }

// Poco::Any can only be read back as the exact type it was given, so the cast to the interface
// pointer is needed: without it the Any would hold a pointer to this class and a caller asking for
// the interface would get nothing.
Poco::Any CQueryHandlerUploadManager::getInterface(int id) {
  if (id == kAppLifecycleEventsInterface) return Poco::Any(static_cast<IAppLifecycleEventsHandler*>(this));
  return CQueryHandlerBase::getInterface(id);
}

// Tests m_manager directly instead of calling manager(), because a missing manager is no error
// here: the event is logged and nothing is thrown. onAppShutdown does the same.
void CQueryHandlerUploadManager::onAppStartup() {
  BRIVANE_LOG_INFO("Starting up Upload Manager");
  if (m_manager) m_manager->startup();
}

void CQueryHandlerUploadManager::onAppShutdown() {
  BRIVANE_LOG_INFO("Shutting down Upload Manager");
  if (m_manager) m_manager->shutdown();
}

CUploadManager& CQueryHandlerUploadManager::manager() {
  if (!m_manager) throw NoManagerError("upload");
  return *m_manager;
}

// The id is parsed first, so a malformed one is reported as such even when there is no manager.
// The group's state is fetched only to learn whether the group exists, with 0 meaning that it
// does, and is then dropped. Callers run this before they log or change anything.
int32_t CQueryHandlerUploadManager::existingGroupId(const Json::Value& params) {
  const int32_t id = getGroupIdParam(params);
  CUploadManager::GroupState state;
  if (manager().getGroupState(id, state) != 0) {
    BRIVANE_LOG_ERROR("QueryHandlerUploadManager: no group with id " << id);
    throw UnknownGroupError(id);
  }
  return id;
}

// Reads the settings back from the manager, so after setConfiguration the page sees what the
// manager now holds, not an echo of what it sent.
Json::Value CQueryHandlerUploadManager::configurationReply() {
  Json::Value reply(Json::objectValue);
  uploadConfigurationToJson(manager().getConfiguration(), reply);
  return reply;
}

Json::Value CQueryHandlerUploadManager::getConfiguration(const Json::Value&) { return configurationReply(); }

// The parameters are read into a copy of the current settings, and the manager is given that copy
// only once reading has finished. If reading throws, the manager's configuration stays as it was.
Json::Value CQueryHandlerUploadManager::setConfiguration(const Json::Value& params) {
  CUploadManager::Configuration config = manager().getConfiguration();
  uploadConfigurationFromJson(params, config);
  manager().setConfiguration(config);
  return configurationReply();
}

Json::Value CQueryHandlerUploadManager::fetchGroupsState(const Json::Value&) {
  std::vector<CUploadManager::GroupState> states;
  manager().fetchGroupsInfo(states);
  // Starts as an array, so that no groups give [] and not null.
  Json::Value reply(Json::arrayValue);
  for (const CUploadManager::GroupState& state : states) {
    Json::Value group(Json::objectValue);
    uploadGroupStateToJson(state, group);
    reply.append(group);
  }
  return reply;
}

// Both keys are set to null up front, so every way out returns an object with "id" and "state".
// Refused parameters, an id of -1 and a caught exception all come back as nulls in a successful
// reply, so the page has to check "id". A new group 7 is reported as the string "7"; its state
// stays null if it cannot be read back.
Json::Value CQueryHandlerUploadManager::createGroup(const Json::Value& params) {
  Json::Value reply(Json::objectValue);
  reply["id"] = Json::Value();
  reply["state"] = Json::Value();
  try {
    BucketParams bucket;
    std::string why;
    if (!readBucketParams(params, bucket, why)) {
      BRIVANE_LOG_ERROR("QueryHandlerUploadManager: refused to create an upload group: " << why);
      return reply;
    }
    // Logs the bucket and the expiry time but not the token itself.
    BRIVANE_LOG_INFO("Creating upload group. Bucket id: " << bucket.bucketId << ", bucket type: "
                                                          << bucket.bucketType
                                                          << ", token expires: " << bucket.tokenExpires);
    const int id = manager().createGroup(bucket.bucketId, bucket.bucketType, bucket.token, bucket.tokenExpires);
    if (id == -1) return reply;
    reply["id"] = std::to_string(id);
    CUploadManager::GroupState state;
    if (manager().getGroupState(id, state) == 0) {
      Json::Value stateJson(Json::objectValue);
      uploadGroupStateToJson(state, stateJson);
      reply["state"] = stateJson;
    }
  } catch (const std::exception& e) {
    // The token was handed to the manager, so an exception's text could quote it; hence the
    // masking before it is logged.
    BRIVANE_LOG_ERROR("createGroup" << ": Exception: " << bv_transfers::maskSecrets(e.what()));
  }
  return reply;
}

// Adding and removing differ only in the log text and the final call. A bad entry is left out and
// logged with its index from 0, and the others still go through: of three entries with the second
// one bad, the log names file 1 and the manager gets two. The page is told nothing of this, as the
// reply is an empty object either way.
Json::Value CQueryHandlerUploadManager::changeFiles(const Json::Value& params, bool adding) {
  const int32_t id = existingGroupId(params);
  // The two pointers mark the start and end of the key, 5 characters long. find gives null for a
  // missing key, but it may not be called on a value such as an array, so isObject is tested
  // first.
  const Json::Value* files = params.isObject() ? params.find("files", "files" + 5) : nullptr;
  const bool anyGiven = files != nullptr && files->isArray() && !files->empty();
  std::vector<CUploadManager::FileDesc> list;
  if (anyGiven) {
    for (Json::ArrayIndex i = 0; i < files->size(); ++i) {
      CUploadManager::FileDesc desc;
      std::string why;
      if (parseUploadFileEntry((*files)[i], desc, why)) {
        list.push_back(desc);
      } else {
        BRIVANE_LOG_ERROR("QueryHandlerUploadManager: left out file " << i << " of the list for the group with id "
                                                                     << id << ": " << why);
      }
    }
  }
  if (adding) {
    BRIVANE_LOG_INFO("QueryHandlerUploadManager: Adding " << list.size() << " files to the group with id " << id);
  } else {
    BRIVANE_LOG_INFO("QueryHandlerUploadManager: Removing " << list.size() << " files from the group with id "
                                                            << id);
  }
  // With "files" missing, empty or not an array, the manager is not called at all. If entries were
  // given but none could be used, it is called with an empty list.
  if (anyGiven) {
    if (adding) {
      manager().queueFiles(id, list);
    } else {
      manager().dequeueFile(id, list);
    }
  }
  return Json::Value(Json::objectValue);
}

Json::Value CQueryHandlerUploadManager::queueFiles(const Json::Value& params) { return changeFiles(params, true); }

Json::Value CQueryHandlerUploadManager::dequeueFiles(const Json::Value& params) {
  return changeFiles(params, false);
}

// Marking, unmarking, pausing, resuming and cancelling share one pattern: check the group, log,
// call the manager, reply {}. An unknown id throws in the first step, so it leaves no "Marked
// group" line behind.
Json::Value CQueryHandlerUploadManager::markQueue(const Json::Value& params) {
  const int32_t id = existingGroupId(params);
  BRIVANE_LOG_INFO("QueryHandlerUploadManager: Marked group with id: " << id);
  manager().markQueue(id);
  return Json::Value(Json::objectValue);
}

Json::Value CQueryHandlerUploadManager::unmarkQueue(const Json::Value& params) {
  const int32_t id = existingGroupId(params);
  BRIVANE_LOG_INFO("QueryHandlerUploadManager: Unmarked group with id: " << id);
  manager().unmarkQueue(id);
  return Json::Value(Json::objectValue);
}

Json::Value CQueryHandlerUploadManager::pauseGroup(const Json::Value& params) {
  const int32_t id = existingGroupId(params);
  BRIVANE_LOG_INFO("QueryHandlerUploadManager: Paused group with id: " << id);
  manager().pauseGroup(id);
  return Json::Value(Json::objectValue);
}

Json::Value CQueryHandlerUploadManager::resumeGroup(const Json::Value& params) {
  const int32_t id = existingGroupId(params);
  BRIVANE_LOG_INFO("QueryHandlerUploadManager: Resumed group with id: " << id);
  manager().resumeGroup(id);
  return Json::Value(Json::objectValue);
}

// The log line comes before the call, so it is there even if the manager throws.
Json::Value CQueryHandlerUploadManager::cancelGroup(const Json::Value& params) {
  const int32_t id = existingGroupId(params);
  BRIVANE_LOG_INFO("QueryHandlerUploadManager: Canceled group with id: " << id);
  manager().cancelGroup(id);
  return Json::Value(Json::objectValue);
}

}  // namespace brivane
