/*
 * Turns requests about downloads into calls on a shared download manager, and its results into
 * JSON. The methods registered in the constructor reach it through manager(), which throws until
 * setContext has supplied one. Requests on an existing group check its id first. Creating a group
 * first settles and makes a folder on disk, automatic or picked by the user, and then hands it to
 * the manager as a file URL. Other queries can arrive, or the bridge can be closed, while the
 * chooser is open, so m_dialogOpen and the dialog scope guard that step.
 */
#include "bridges/CQueryHandlerDownloadManager.h"

#include <exception>
#include <memory>
#include <vector>

#include <Poco/File.h>

#include "bridges/GroupFolder.h"
#include "bridges/ModalDialogScope.h"
#include "bridges/TransferBridgeErrors.h"
#include "bridges/TransferFileEntries.h"
#include "bvt-core/string_convert.h"
#include "json/TransferJson.h"
#include "log/AppLog.h"
#include "log/SecretMasker.h"
#include "platform/DownloadFolder.h"
#include "platform/FileUrl.h"
#include "platform/IAlertDialog.h"
#include "platform/IFilePermissionsRetriever.h"
#include "platform/IFolderChooseDialog.h"
#include "platform/PlatformFactory.h"
#include "settings/AppPaths.h"

namespace brivane {

using bv_transfers::CDownloadManager;

namespace {

const char kProductFolderName[] = "Brivane";

// Poco throws when a path cannot be examined; here that counts as not being a folder, so callers
// need no handler of their own.
bool isFolder(const std::string& path) {
  try {
    Poco::File file(path);
    return file.exists() && file.isDirectory();
  } catch (const std::exception&) {
    return false;
  }
}

// Looks a key up without adding it, and gives null for a missing key or a value that is not an
// object. The pointer leads into value, so it must not outlive it.
const Json::Value* member(const Json::Value& value, const char* key) {
  if (!value.isObject()) return nullptr;
  return value.find(key, key + std::char_traits<char>::length(key));
}

}  // namespace

CQueryHandlerDownloadManager::CQueryHandlerDownloadManager()
    : CQueryHandlerDownloadManager(PlatformFactory::system(), &getHomeDirectoryPath) {}

CQueryHandlerDownloadManager::CQueryHandlerDownloadManager(PlatformFactory& platform, HomeFolderSource home)
    : m_platform(platform), m_home(std::move(home)) {
  registerMethod("getConfiguration", &CQueryHandlerDownloadManager::getConfiguration);
  registerMethod("setConfiguration", &CQueryHandlerDownloadManager::setConfiguration);
  registerMethod("fetchGroupsState", &CQueryHandlerDownloadManager::fetchGroupsState);
  registerMethod("createGroup", &CQueryHandlerDownloadManager::createGroup);
  registerMethod("queueFiles", &CQueryHandlerDownloadManager::queueFiles);
  registerMethod("dequeueFiles", &CQueryHandlerDownloadManager::dequeueFiles);
  registerMethod("pauseGroup", &CQueryHandlerDownloadManager::pauseGroup);
  registerMethod("resumeGroup", &CQueryHandlerDownloadManager::resumeGroup);
  registerMethod("cancelGroup", &CQueryHandlerDownloadManager::cancelGroup);
}

CQueryHandlerDownloadManager::~CQueryHandlerDownloadManager() = default;

bool CQueryHandlerDownloadManager::OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64_t queryId,
                                           const CefString& request, bool persistent, CefRefPtr<Callback> callback) {
  // The registries may be cleared inside the chooser's loop; this reference
  // keeps the bridge until the query is answered.
  const Poco::SharedPtr<IQueryHandler> self = findRegisteredBridge(this);
  return CQueryHandlerBase::OnQuery(browser, frame, queryId, request, persistent, callback);
}

void CQueryHandlerDownloadManager::setContext(const HandlerContext& context) { m_manager = context.downloadManager; }

Poco::Any CQueryHandlerDownloadManager::getInterface(int id) {
  // Poco::Any gives its content back only under the exact type stored, so the cast to the
  // interface pointer is needed; a plain this would be stored as the concrete class.
  if (id == kAppLifecycleEventsInterface) return Poco::Any(static_cast<IAppLifecycleEventsHandler*>(this));
  return CQueryHandlerBase::getInterface(id);
}

void CQueryHandlerDownloadManager::onAppStartup() {
  BRIVANE_LOG_INFO("Starting up download manager");
  if (m_manager) m_manager->startup();
}

void CQueryHandlerDownloadManager::onAppShutdown() {
  BRIVANE_LOG_INFO("Shutting down download manager");
  if (m_manager) m_manager->shutdown();
}

// The one way to the manager for query methods. The lifecycle calls test m_manager themselves
// instead, so that starting or stopping without a manager does nothing but log.
CDownloadManager& CQueryHandlerDownloadManager::manager() {
  if (!m_manager) throw NoManagerError("download");
  return *m_manager;
}

// Reads the group id and asks the manager for that group's state just to learn whether it exists;
// the state itself is dropped. Any result but 0 means unknown and throws, so callers go on only
// with a known id.
int32_t CQueryHandlerDownloadManager::existingGroupId(const Json::Value& params) {
  const int32_t id = getGroupIdParam(params);
  CDownloadManager::GroupState state;
  if (manager().getGroupState(id, state) != 0) {
    BRIVANE_LOG_ERROR("QueryHandlerDownloadManager: no group with id " << id);
    throw UnknownGroupError(id);
  }
  return id;
}

Json::Value CQueryHandlerDownloadManager::configurationReply() {
  Json::Value reply(Json::objectValue);
  configurationToJson(manager().getConfiguration(), reply);
  reply["autoDownload"] = m_autoDownload;
  // The key is absent while the default folder is in use, so a reader can tell that from a path
  // set by request.
  if (!m_autoDownloadPath.empty()) reply["autoDownloadPath"] = m_autoDownloadPath;
  return reply;
}

Json::Value CQueryHandlerDownloadManager::getConfiguration(const Json::Value&) { return configurationReply(); }

Json::Value CQueryHandlerDownloadManager::setConfiguration(const Json::Value& params) {
  // Starts from the current configuration, so whatever configurationFromJson leaves alone keeps
  // its value. Without a manager this line throws, and the two auto-download settings below stay
  // as they were too.
  bv_transfers::CTransferManagerBase::Configuration config = manager().getConfiguration();
  configurationFromJson(params, config);
  manager().setConfiguration(config);
  const Json::Value* autoDownload = member(params, "autoDownload");
  // Other types are ignored, not converted: the string "true" leaves the flag unchanged.
  if (autoDownload != nullptr && autoDownload->isBool()) m_autoDownload = autoDownload->asBool();
  const Json::Value* autoDownloadPath = member(params, "autoDownloadPath");
  // An empty string is accepted and brings back the default folder.
  if (autoDownloadPath != nullptr && autoDownloadPath->isString()) m_autoDownloadPath = autoDownloadPath->asString();
  return configurationReply();
}

Json::Value CQueryHandlerDownloadManager::fetchGroupsState(const Json::Value&) {
  std::vector<CDownloadManager::GroupState> states;
  manager().fetchGroupsInfo(states);
  Json::Value reply(Json::arrayValue);
  for (const CDownloadManager::GroupState& state : states) {
    Json::Value group(Json::objectValue);
    downloadGroupStateToJson(state, group);
    reply.append(group);
  }
  return reply;
}

Json::Value CQueryHandlerDownloadManager::createGroup(const Json::Value& params) {
  BucketParams bucket;
  std::string why;
  // Checked before the folder is settled, so a refused request neither opens a chooser nor makes a
  // folder.
  if (!readBucketParams(params, bucket, why)) {
    BRIVANE_LOG_ERROR("QueryHandlerDownloadManager: refused to create a download group: " << why);
    return Json::Value();
  }
  std::string folder;
  if (!getDownloadPath(params, folder)) {
    BRIVANE_LOG_ERROR("Failed to obtain download path for bucket with id " << bucket.bucketId);
    return Json::Value();
  }
  // The expiry is logged but the token is not; keep it out of this line.
  BRIVANE_LOG_INFO("Creating download group. Bucket id: " << bucket.bucketId << ", bucket type: "
                                                          << bucket.bucketType << ", token expires: "
                                                          << bucket.tokenExpires << ", download path: " << folder);
  std::string url;
  pathToFileUrl(folder, url);
  std::wstring wideUrl;
  bv_transfers::string_convert::StringToWstring(url, wideUrl);
  // Fetched only after the folder exists: without a manager the query fails here, and the new
  // folder stays on disk.
  CDownloadManager& downloads = manager();
  const int id = downloads.createGroup(bucket.bucketId, bucket.bucketType, bucket.token, bucket.tokenExpires, wideUrl);
  if (id == -1) return Json::Value();
  Json::Value reply(Json::objectValue);
  reply["id"] = std::to_string(id);
  // Stays null when the state cannot be read, so the page still learns the id. A new group 7 would
  // then give {"id":"7","state":null}, with the id as a string.
  reply["state"] = Json::Value();
  CDownloadManager::GroupState state;
  if (downloads.getGroupState(id, state) == 0) {
    Json::Value stateJson(Json::objectValue);
    downloadGroupStateToJson(state, stateJson);
    reply["state"] = stateJson;
  }
  return reply;
}

// Picks the parent folder first, then adds one name made from the summary. The automatic folder is
// tried when either the request or the stored setting asks for it; a false in the request does not
// override a stored true. path is written only on success.
bool CQueryHandlerDownloadManager::getDownloadPath(const Json::Value& params, std::string& path) {
  const Json::Value* summaryValue = member(params, "summary");
  const std::string summary = summaryValue != nullptr && summaryValue->isString() ? summaryValue->asString() : "";
  const Json::Value* askedValue = member(params, "autoDownload");
  const bool asked = askedValue != nullptr && askedValue->isBool() && askedValue->asBool();

  std::string chosen;
  if (asked || m_autoDownload) {
    if (!getAutoDownloadDirectory(chosen)) {
      BRIVANE_LOG_ERROR(
          "QueryHandlerDownloadManager: auto download flag is set, but failed to generate auto download dir!");
      // An empty path leads into the chooser below, so a failed automatic folder falls back to
      // asking the user.
      chosen.clear();
    }
  }
  if (chosen.empty()) {
    ModalDialogScope scope(this, &m_dialogOpen);
    // A second "createGroup" can arrive while the chooser is open. It is turned away here and gets
    // null, instead of stacking another dialog on the first.
    if (!scope.entered()) {
      BRIVANE_LOG_WARNING("QueryHandlerDownloadManager: a folder chooser is already open; no folder for this group");
      return false;
    }
    if (!chooseDownloadFolder(chosen, scope)) {
      // A bridge closed under the chooser is not a choice of the user's, so it is not logged as
      // one.
      if (!scope.bridgeGone()) {
        BRIVANE_LOG_ERROR("QueryHandlerDownloadManager: user has not selected a directory for download!");
      }
      return false;
    }
  }
  std::string group;
  // Checked before anything is made on disk, so a summary cannot place a folder beside or above
  // the chosen one.
  if (!groupFolderPath(chosen, summary, group)) {
    BRIVANE_LOG_ERROR("QueryHandlerDownloadManager: the group folder would not lie inside " << chosen);
    return false;
  }
  Poco::File folder(group);
  // Makes missing parents as well. A failure throws past this method, so no group is created for a
  // folder that could not be made.
  if (!folder.exists()) folder.createDirectories();
  path = group;
  return true;
}

// Uses the configured path, or else the default one, and makes it when missing.
bool CQueryHandlerDownloadManager::getAutoDownloadDirectory(std::string& path) {
  std::string candidate = m_autoDownloadPath;
  if (candidate.empty() && !getDefaultAutoDownloadDirectory(candidate)) return false;
  try {
    Poco::File folder(candidate);
    if (!folder.exists()) folder.createDirectories();
  } catch (const std::exception& e) {
    // Only logged, because the isFolder check below decides. It also catches a path that exists
    // but is a plain file.
    BRIVANE_LOG_ERROR("getAutoDownloadDirectory" << ": Exception: " << bv_transfers::maskSecrets(e.what()));
  }
  if (!isFolder(candidate)) return false;
  path = candidate;
  return true;
}

// Needs a download folder that already exists and does not make one; only the product folder
// inside it may be missing, and the caller makes that. An existing /home/ann/Downloads gives
// /home/ann/Downloads/Brivane.
bool CQueryHandlerDownloadManager::getDefaultAutoDownloadDirectory(std::string& path) {
  const std::string home = m_home ? m_home() : std::string();
  if (home.empty()) return false;
  const std::string downloads = getUserDownloadFolder(home);
  if (downloads.empty() || !isFolder(downloads)) return false;
  path = downloads + "/" + kProductFolderName;
  return true;
}

// Asks until the user picks a writable folder or cancels, with an alert after each unwritable
// pick. Without a permissions retriever no folder counts as writable.
bool CQueryHandlerDownloadManager::chooseDownloadFolder(std::string& path, const ModalDialogScope& scope) {
  std::unique_ptr<IFolderChooseDialog> dialog(m_platform.createFolderChooseDialog());
  if (!dialog) return false;
  dialog->setTitle("Choose a folder");
  std::unique_ptr<IFilePermissionsRetriever> permissions(m_platform.createFilePermissionsRetriever());
  while (true) {
    std::vector<std::string> urls;
    const bool chosen = dialog->show(urls);
    // Comes before the result is looked at: once the bridge is closed, even a valid pick must not
    // lead to a folder or a group.
    if (scope.bridgeGone()) return false;  // closed while the chooser ran
    if (!chosen || urls.empty()) return false;
    std::string folder;
    fileUrlToPath(urls[0], folder);
    if (permissions && (permissions->getPermissions(folder) & IFilePermissionsRetriever::kWritable) != 0) {
      path = folder;
      return true;
    }
    std::unique_ptr<IAlertDialog> alert(m_platform.createAlertDialog());
    if (alert) {
      alert->show("Brivane does not have permissions to write to folder " + folder + ". Please select another folder.");
    }
    // The bridge may also have gone while the alert was up; without this check the chooser would
    // open again for a closed bridge.
    if (scope.bridgeGone()) return false;
  }
}

// Shared by queueFiles and dequeueFiles. The group is checked before the list is read, so an
// unknown id fails even when no files are given.
Json::Value CQueryHandlerDownloadManager::changeFiles(const Json::Value& params, bool adding) {
  const int32_t id = existingGroupId(params);
  const Json::Value* files = member(params, "files");
  const bool anyGiven = files != nullptr && files->isArray() && !files->empty();
  std::vector<CDownloadManager::FileDownloadDetails> list;
  if (anyGiven) {
    for (Json::ArrayIndex i = 0; i < files->size(); ++i) {
      CDownloadManager::FileDownloadDetails details;
      std::string why, notes;
      if (!parseDownloadFileEntry((*files)[i], details, why, notes)) {
        BRIVANE_LOG_ERROR("QueryHandlerDownloadManager: left out file " << i << " of the list for the group with id "
                                                                       << id << ": " << why);
        // One bad entry does not cost the others. The logged index is the position in the request,
        // which can differ from that in list once an entry has been left out.
        continue;
      }
      // Notes do not reject an entry: it still joins the list, and the missing URL is only logged.
      if (!notes.empty()) {
        BRIVANE_LOG_ERROR("QueryHandlerDownloadManager: file " << i << " of the list for the group with id " << id
                                                              << " has no usable download URL: " << notes);
      }
      list.push_back(details);
    }
  }
  if (adding) {
    BRIVANE_LOG_INFO("QueryHandlerDownloadManager: Adding " << list.size() << " files to the group with id " << id);
  } else {
    BRIVANE_LOG_INFO("QueryHandlerDownloadManager: Removing " << list.size() << " files from the group with id "
                                                              << id);
  }
  // Goes by what was sent, not by what could be parsed: three unusable entries still reach the
  // manager as an empty list, while a missing or empty "files" makes no call.
  if (anyGiven) {
    if (adding) {
      manager().queueFiles(id, list);
    } else {
      manager().dequeueFiles(id, list);
    }
  }
  return Json::Value(Json::objectValue);
}

Json::Value CQueryHandlerDownloadManager::queueFiles(const Json::Value& params) { return changeFiles(params, true); }

Json::Value CQueryHandlerDownloadManager::dequeueFiles(const Json::Value& params) {
  return changeFiles(params, false);
}

Json::Value CQueryHandlerDownloadManager::pauseGroup(const Json::Value& params) {
  // Throws for an unknown group, so neither the log line nor the manager call below happens;
  // resuming and canceling rely on the same check.
  const int32_t id = existingGroupId(params);
  BRIVANE_LOG_INFO("QueryHandlerDownloadManager: Paused group with id: " << id);
  manager().pauseGroup(id);
  return Json::Value();
}

Json::Value CQueryHandlerDownloadManager::resumeGroup(const Json::Value& params) {
  const int32_t id = existingGroupId(params);
  BRIVANE_LOG_INFO("QueryHandlerDownloadManager: Resumed group with id: " << id);
  manager().resumeGroup(id);
  return Json::Value();
}

Json::Value CQueryHandlerDownloadManager::cancelGroup(const Json::Value& params) {
  const int32_t id = existingGroupId(params);
  BRIVANE_LOG_INFO("QueryHandlerDownloadManager: Canceled group with id: " << id);
  manager().cancelGroup(id);
  return Json::Value();
}

}  // namespace brivane
