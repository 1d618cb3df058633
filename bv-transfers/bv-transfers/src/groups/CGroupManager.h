#ifndef BV_TRANSFERS_GROUPS_CGROUP_MANAGER_H_
#define BV_TRANSFERS_GROUPS_CGROUP_MANAGER_H_

#include <vector>

#include "groups/CGroupManagerBase.h"

namespace bv_transfers {

// The registry of upload groups (CUploadGroup).
class CGroupManager : public CGroupManagerBase {
 protected:
  // params must be a CUploadGroup::TransferGroupInitParams; its engine is
  // set to the registry's.
  ITransferGroup* onGroupCreate(GroupInitParams& params) override;
  // row must be a CGroupsDbInfo::GroupInfo.
  ITransferGroup* onGroupCreate(CGroupsDbInfoBase::GroupInfo& row, void* callback,
                                unsigned long long minMultipartSize,
                                bool verifyTransfers) override;
  // A marked row has the engine mark the group on its thread, once the
  // group is listed and holds its files.
  void onGroupRestored(CGroupsDbInfoBase::GroupInfo& row, const GroupPtr& group) override;
  void getGroupInfos(CDatabaseDumpAnalyzer& analyzer, std::vector<GroupInfoPtr>& rows) override;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_GROUPS_CGROUP_MANAGER_H_
