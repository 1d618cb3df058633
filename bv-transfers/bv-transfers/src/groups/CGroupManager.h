#ifndef BV_TRANSFERS_GROUPS_CGROUP_MANAGER_H_
#define BV_TRANSFERS_GROUPS_CGROUP_MANAGER_H_

#include "groups/CGroupManagerBase.h"

namespace bv_transfers {

// The registry of upload groups.
class CGroupManager : public CGroupManagerBase {};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_GROUPS_CGROUP_MANAGER_H_
