/*
 * Turns init params or stored rows into CUploadGroup objects for the registry in
 * CGroupManagerBase, which calls these overrides and owns the results. Both factories fetch the
 * engine through engineCallback, which locks the registry's mutex, so neither may run with that
 * mutex held. At start-up getGroupInfos supplies the rows, the second factory rebuilds a group
 * from each, and onGroupRestored then applies a stored mark.
 */
#include "groups/CGroupManager.h"

#include <exception>
#include <new>

#include "db/CDatabaseDumpAnalyzer.h"
#include "db/CGroupsDbInfo.h"
#include "engine/IUploadEngineCallback.h"
#include "groups/CUploadGroup.h"
#include "log/LogLine.h"

namespace bv_transfers {

ITransferGroup* CGroupManager::onGroupCreate(GroupInitParams& params) {
  try {
    // A reference cast throws std::bad_cast on a wrong type, which the catch below turns into
    // null; createGroup then answers -1.
    CUploadGroup::TransferGroupInitParams& upload =
        dynamic_cast<CUploadGroup::TransferGroupInitParams&>(params);
    // A pointer cast gives null instead of throwing when the engine is unset or of another kind,
    // and the group is still built.
    upload.engineCallback = dynamic_cast<IUploadEngineCallback*>(engineCallback());
    return new (std::nothrow) CUploadGroup(upload);
  } catch (const std::exception& e) {
    BV_LOG_ERROR("Error configuring group: Exception: " << e.what());
  }
  return nullptr;
}

ITransferGroup* CGroupManager::onGroupCreate(CGroupsDbInfoBase::GroupInfo& row, void* callback,
                                             unsigned long long minMultipartSize,
                                             bool verifyTransfers) {
  try {
    CGroupsDbInfo::GroupInfo& stored = dynamic_cast<CGroupsDbInfo::GroupInfo&>(row);
    CUploadGroup::TransferGroupInitParams params;
    params.bucketId = stored.bucketUid;
    params.bucketToken = stored.bucketToken;
    params.bucketType = stored.bucketType;
    params.tokenExpires = stored.expirationDate;
    params.groupId = stored.groupId;
    params.callback = callback;
    params.newGroup = false;
    params.minMultipartSize = minMultipartSize;
    params.engineCallback = dynamic_cast<IUploadEngineCallback*>(engineCallback());
    params.verifyTransfers = verifyTransfers;
    // A stored mark is applied in onGroupRestored, once the group is listed
    // and holds its files.
    return new (std::nothrow) CUploadGroup(params);
  } catch (const std::exception& e) {
    BV_LOG_ERROR("Error configuring group: Exception: " << e.what());
  }
  return nullptr;
}

void CGroupManager::onGroupRestored(CGroupsDbInfoBase::GroupInfo& row, const GroupPtr& group) {
  CGroupsDbInfo::GroupInfo* stored = dynamic_cast<CGroupsDbInfo::GroupInfo*>(&row);
  // The handle is copied because a const Poco SharedPtr gives out only a const pointer.
  CUploadGroup* upload = dynamic_cast<CUploadGroup*>(GroupPtr(group).get());
  // Marked on the engine thread: an empty group completes there at once.
  if (stored && upload && stored->marked) upload->markQueue(true);
}

void CGroupManager::getGroupInfos(CDatabaseDumpAnalyzer& analyzer,
                                  std::vector<GroupInfoPtr>& rows) {
  // Each row is copied, so the caller's rows do not depend on the analyzer's.
  for (const CGroupsDbInfo::GroupInfo& row : analyzer.getUploadGroups())
    rows.push_back(new CGroupsDbInfo::GroupInfo(row));
}

}  // namespace bv_transfers
