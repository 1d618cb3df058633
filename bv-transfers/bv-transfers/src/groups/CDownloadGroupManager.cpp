/*
 * Makes the download groups of the registry, from the parameters of a new request or from a stored
 * row. Both ways end in a CDownloadGroup that is given the registry's engine callback, and both
 * answer null when the record is of the wrong kind or construction throws. The rows handed out for
 * the rebuild are heap copies of the derived row type, which the row overload casts back to.
 */
#include "groups/CDownloadGroupManager.h"

#include <exception>
#include <new>
#include <typeinfo>

#include "db/CDatabaseDumpAnalyzer.h"
#include "db/CDownloadGroupsDbInfo.h"
#include "engine/IDownloadEngineCallback.h"
#include "groups/CDownloadGroup.h"
#include "log/LogLine.h"

namespace bv_transfers {

ITransferGroup* CDownloadGroupManager::onGroupCreate(GroupInitParams& params) {
  try {
    // A reference cast throws std::bad_cast on a mismatch, so a plain GroupInitParams ends in the
    // catch below.
    CDownloadGroup::TransferGroupInitParams copy =
        dynamic_cast<CDownloadGroup::TransferGroupInitParams&>(params);
    // A pointer cast gives null instead of throwing, and the group accepts a null engine.
    copy.engineCallback = dynamic_cast<IDownloadEngineCallback*>(engineCallback());
    return new (std::nothrow) CDownloadGroup(copy);
  } catch (const std::exception& e) {
    BV_LOG_ERROR("Error configuring group: Exception: " << e.what());
  }
  return nullptr;
}

ITransferGroup* CDownloadGroupManager::onGroupCreate(CGroupsDbInfoBase::GroupInfo& row,
                                                     void* callback,
                                                     unsigned long long minMultipartSize,
                                                     bool /*verifyTransfers*/) {
  try {
    CDownloadGroupsDbInfo::GroupInfo& stored = dynamic_cast<CDownloadGroupsDbInfo::GroupInfo&>(row);
    CDownloadGroup::TransferGroupInitParams params;
    params.bucketId = stored.bucketUid;
    params.bucketToken = stored.bucketToken;
    params.bucketType = stored.bucketType;
    params.tokenExpires = stored.expirationDate;
    params.groupId = stored.groupId;
    params.callback = callback;
    // The row is already in the table; true would make the constructor store it again.
    params.newGroup = false;
    params.downloadFolder = stored.downloadPath;
    params.minMultipartSize = minMultipartSize;
    params.engineCallback = dynamic_cast<IDownloadEngineCallback*>(engineCallback());
    return new (std::nothrow) CDownloadGroup(params);
  } catch (const std::exception& e) {
    BV_LOG_ERROR("Error configuring group: Exception: " << e.what());
  }
  return nullptr;
}

void CDownloadGroupManager::getGroupInfos(CDatabaseDumpAnalyzer& analyzer,
                                          std::vector<GroupInfoPtr>& rows) {
  for (const CDownloadGroupsDbInfo::GroupInfo& row : analyzer.getDownloadGroups())
    rows.push_back(new CDownloadGroupsDbInfo::GroupInfo(row));
}

}  // namespace bv_transfers
