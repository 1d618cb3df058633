#ifndef BV_TRANSFERS_GROUPS_CDOWNLOAD_GROUP_MANAGER_H_
#define BV_TRANSFERS_GROUPS_CDOWNLOAD_GROUP_MANAGER_H_

#include <vector>

#include "groups/CGroupManagerBase.h"

namespace bv_transfers {

// The registry of download groups (CDownloadGroup).
class CDownloadGroupManager : public CGroupManagerBase {
 protected:
  // params must be a CDownloadGroup::TransferGroupInitParams; the group is
  // built from a copy that names the registry's engine.
  ITransferGroup* onGroupCreate(GroupInitParams& params) override;
  // row must be a CDownloadGroupsDbInfo::GroupInfo; verifyTransfers is not
  // used.
  ITransferGroup* onGroupCreate(CGroupsDbInfoBase::GroupInfo& row, void* callback,
                                unsigned long long minMultipartSize,
                                bool verifyTransfers) override;
  void getGroupInfos(CDatabaseDumpAnalyzer& analyzer, std::vector<GroupInfoPtr>& rows) override;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_GROUPS_CDOWNLOAD_GROUP_MANAGER_H_
